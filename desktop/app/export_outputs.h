// The files an export job places under their final names, and their removal
// when the extraction feeding the job fails after the job opened.
#pragma once

#include <string>
#include <vector>

#include <kestrova/extract_param.h>

namespace kestrova {

// The final names the block asks for that no file holds now: the raw data
// and index files, each wanted AVI, the mosaic, and each wanted MOV's movie
// and subtitles. Taken before the job opens, they are the only names a
// failed job may clear again; a name that was taken is never touched.
std::vector<std::string> UnusedExportNames(const EXTRACT_PARAM& param);

// Removes the files under these names (a name without a file is passed over).
void RemoveExportOutputs(const std::vector<std::string>& names);

}  // namespace kestrova

// The files an export job placed, as the finish message names them, and
// their removal when the job failed.
#pragma once

#include <string>
#include <vector>

namespace kestrova {

// The lines that name the placed files: the heading, then each file's name
// (without its folder, which the dialog shows), one per line. Empty when
// nothing was placed.
std::wstring ExportNamesText(const std::vector<std::string>& placed);

// Removes the files under these names (a name without a file is passed over).
// Only names the export library placed this job go here: they hold nothing
// but this job's output.
void RemoveExportOutputs(const std::vector<std::string>& names);

}  // namespace kestrova

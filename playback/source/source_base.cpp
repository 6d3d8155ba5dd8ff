#include "source_base.h"

#include <platform/file64.h>

#include <cstring>

namespace dunmoro {

bool StorePath(char (&field)[kSourcePathSize], const char* text) {
    field[0] = '\0';
    if (text == nullptr) return false;
    const size_t n = strnlen(text, kSourcePathSize);
    if (n >= kSourcePathSize) return false;
    std::memcpy(field, text, n + 1);
    return true;
}

}  // namespace dunmoro

CSourceBase::CSourceBase() = default;
CSourceBase::~CSourceBase() = default;

bool CSourceBase::ReadEventIndexHeader(idxHd*) { return false; }
bool CSourceBase::ReadEventIndexUnit(uint32_t, idxData*) { return false; }
bool CSourceBase::ReadQuickIndexHeader(uint8_t*) { return false; }
bool CSourceBase::ReadQuickIndexUnit(uint32_t, uint8_t*) { return false; }

bool CSourceBase::FindMedium(char (&)[dunmoro::kSourcePathSize], char (&)[dunmoro::kSourcePathSize],
                             char (&)[dunmoro::kSourcePathSize], char (&)[dunmoro::kSourcePathSize]) {
    return false;
}

int32_t CSourceBase::OpenMedium(const char*, const char*, const char*, const char*) { return -1; }

bool CSourceBase::IsPresent() { return false; }

int64_t CSourceBase::MoveFilePointer(platform::File& file, int64_t distance) {
    const int64_t here = file.Tell();
    if (here < 0) return -1;
    const int64_t target = here + distance;
    if (target < 0 || !file.Seek(target)) return -1;
    return target;
}

void CSourceBase::ClearPaths() {
    m_dataPath[0] = '\0';
    m_timeIndexPath[0] = '\0';
    m_eventIndexPath[0] = '\0';
    m_quickIndexPath[0] = '\0';
}

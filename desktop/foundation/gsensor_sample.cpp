/*
 * Converts between the fixed nine-field GSensorTime record and the C library's std::tm, copying
 * field by field because std::tm may carry extra fields.
 */
#include "gsensor_sample.h"

GSensorTime GSensorTime::FromTm(const std::tm& t) {
    GSensorTime g;
    g.tm_sec = t.tm_sec;
    g.tm_min = t.tm_min;
    g.tm_hour = t.tm_hour;
    g.tm_mday = t.tm_mday;
    g.tm_mon = t.tm_mon;
    g.tm_year = t.tm_year;
    g.tm_wday = t.tm_wday;
    g.tm_yday = t.tm_yday;
    g.tm_isdst = t.tm_isdst;
    return g;
}

std::tm GSensorTime::ToTm() const {
    std::tm t{};
    t.tm_sec = tm_sec;
    t.tm_min = tm_min;
    t.tm_hour = tm_hour;
    t.tm_mday = tm_mday;
    t.tm_mon = tm_mon;
    t.tm_year = tm_year;
    t.tm_wday = tm_wday;
    t.tm_yday = tm_yday;
    t.tm_isdst = tm_isdst;
    return t;
}

GSensorTime GSensorTime::FromUtc(std::time_t t) {
    std::tm tmv{};
    // When gmtime_r cannot break the time down, the result is the default all-zero time.
    if (!gmtime_r(&t, &tmv))
        return GSensorTime{};
    return FromTm(tmv);
}

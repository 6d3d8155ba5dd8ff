/*
 * Builds the extra text of an export job's finish message and removes the files a job placed.
 * ExportNamesText lists the placed file names under a heading, and RemoveExportOutputs unlinks the
 * files by name. ExportLeftOut collects stretches left out while the extraction reports them in
 * data order. Kept, Unread and Refused each first end any open stretch at their own time, and
 * Close ends a last open one at the range's end. Text then merges touching stretches of each kind
 * and sums their seconds.
 */
#include "export_outputs.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <kestrova/dunmoro_api.h>

#include "language_table.h"
#include "text_helpers.h"

namespace kestrova {

std::wstring ExportNamesText(const std::vector<std::string>& placed) {
    if (placed.empty()) return std::wstring();
    std::wstring text = Lang(StrId::IDS_STRING_EXPORT_NAMES);
    for (const std::string& path : placed) {
        const size_t slash = path.find_last_of('/');
        // Only the part after the last slash is kept, and a path without a slash is shown whole;
        // e.g. "out/a.mp4" gives "a.mp4".
        text += L"\n" + Utf8ToWide(slash == std::string::npos ? path : path.substr(slash + 1));
    }
    return text;
}

void RemoveExportOutputs(const std::vector<std::string>& names) {
    // unlink's result is dropped, so a name without a file or a failed removal does not stop the
    // names after it.
    for (const std::string& name : names) (void)unlink(name.c_str());
}

namespace {

// At most this many stretches of a kind are listed; the seconds count all.
constexpr size_t kListedSpans = 8;

// "2023-11-14 22:13:25 - 22:13:26": the end's date only when it differs.
std::wstring SpanText(uint32_t from, uint32_t to) {
    const std::wstring a = EpochToText(from), b = EpochToText(to);
    const size_t date = a.find(L' ');
    const bool sameDay = date != std::wstring::npos && a.compare(0, date, b, 0, date) == 0;
    return a + L" - " + (sameDay ? b.substr(date + 1) : b);
}

}  // namespace

void ExportLeftOut::EndOpen(uint32_t at) {
    if (spans_.empty() || !spans_.back().open) return;
    Span& s = spans_.back();
    s.open = false;
    // A refused GOP took its own second at least.
    s.to = std::max(at, s.kind == Kind::kRefused ? s.from + 1 : s.from);
}

void ExportLeftOut::Kept(uint32_t gopTime) {
    EndOpen(gopTime);
    haveGop_ = true;
    lastGop_ = gopTime;
}

void ExportLeftOut::Unread(const uint8_t* notice, uint32_t length) {
    if (notice != nullptr && length == sizeof(ExtractGap)) {
        ExtractGap gap;
        std::memcpy(&gap, notice, sizeof gap);
        const uint32_t from = gap.fromTime;
        const uint32_t to = gap.toTime;
        EndOpen(from);
        // A notice carries both bounds, so the span is pushed already closed; std::max turns a
        // notice whose end is before its start into an empty span.
        spans_.push_back({Kind::kUnread, from, std::max(from, to), false});
        return;
    }
    if (!spans_.empty() && spans_.back().open && spans_.back().kind == Kind::kUnread) return;  // the same stretch
    // Without a notice the stretch starts the second after the last GOP handed over, or at the
    // range start before any GOP; e.g. lastGop_ 500 gives 501, and a Kept at 510 then ends it at
    // 510.
    const uint32_t from = haveGop_ ? lastGop_ + 1 : rangeStart_;
    EndOpen(from);
    spans_.push_back({Kind::kUnread, from, from, true});
}

void ExportLeftOut::Refused(uint32_t gopTime) {
    EndOpen(gopTime);
    haveGop_ = true;
    lastGop_ = gopTime;
    spans_.push_back({Kind::kRefused, gopTime, gopTime + 1, true});
}

void ExportLeftOut::Close() { EndOpen(rangeEnd_); }

std::wstring ExportLeftOut::Text() const {
    std::wstring text;
    for (const Kind kind : {Kind::kUnread, Kind::kRefused}) {
        // Stretches of the kind that touch or overlap are one.
        std::vector<Span> merged;
        for (const Span& s : spans_) {
            if (s.kind != kind) continue;
            // Spans arrive in data order, so within a kind one that starts at or before the
            // previous end only extends it; e.g. 10-12 and 12-15 become 10-15.
            if (!merged.empty() && s.from <= merged.back().to) {
                merged.back().to = std::max(merged.back().to, s.to);
            } else {
                merged.push_back(s);
            }
        }
        if (merged.empty()) continue;
        uint64_t seconds = 0;
        std::wstring where;
        for (size_t i = 0; i < merged.size(); ++i) {
            seconds += merged[i].to - merged[i].from;
            if (i < kListedSpans) where += (i ? L", " : L"") + SpanText(merged[i].from, merged[i].to);
        }
        if (merged.size() > kListedSpans) where += L", ...";
        if (!text.empty()) text += L"\n";
        // A total of zero, from spans whose start equals their end, is shown as "< 1" rather than
        // "0".
        text += (seconds == 0 ? std::wstring(L"< 1") : std::to_wstring(seconds)) + L" s " +
                Lang(kind == Kind::kUnread ? StrId::IDS_STRING_EXPORT_UNREAD : StrId::IDS_STRING_EXPORT_REFUSED) +
                L" " + where;
    }
    return text;
}

}  // namespace kestrova

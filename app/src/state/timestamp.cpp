/*
 * Formats a time point as fixed-width UTC text, so that timestamps with four-digit years sort as
 * strings in time order.
 */
#include <chrono>
#include <cstdio>

#include "state/settings.h"

namespace ov::state {

std::string iso_timestamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto ms = floor<milliseconds>(t.time_since_epoch());
    if (ms.count() < 0) ms = milliseconds(0);
    const sys_days day = floor<days>(sys_time<milliseconds>(ms));
    const year_month_day ymd(day);
    // What is left after whole days: for 2025-03-07T09:05:02.040Z the day is number 20154 and the
    // rest 32702040 ms, split into 9 h, 5 min, 2 s and 40 ms.
    const auto in_day = ms - duration_cast<milliseconds>(day.time_since_epoch());
    const hh_mm_ss<milliseconds> hms(in_day);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02lld.%03lldZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<long long>(hms.seconds().count()), static_cast<long long>(hms.subseconds().count()));
    return buf;
}

}  // namespace ov::state

// HTTP dates: the IMF-fixdate of RFC 9110 section 5.6.7, in English and
// in UTC whatever the locale and time zone.
#include <string.h>

#include "plaincgi.h"

extern "C" {

gboolean cgi_util_http_date(gint64 unix_seconds, gchar out[30]) {
  if (out == nullptr) {
    return FALSE;
  }
  out[0] = '\0';
  // GDateTime holds the years 1 to 9999, the same range as the format.
  GDateTime *time = g_date_time_new_from_unix_utc(unix_seconds);
  if (time == nullptr) {
    return FALSE;
  }
  static const char kDays[7][4] = {"Mon", "Tue", "Wed", "Thu",
                                   "Fri", "Sat", "Sun"};
  static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const gint written =
      g_snprintf(out, 30, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                 kDays[g_date_time_get_day_of_week(time) - 1],
                 g_date_time_get_day_of_month(time),
                 kMonths[g_date_time_get_month(time) - 1],
                 g_date_time_get_year(time), g_date_time_get_hour(time),
                 g_date_time_get_minute(time), g_date_time_get_second(time));
  g_date_time_unref(time);
  if (written != 29) {
    out[0] = '\0';
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"

// The forged-post check of the double-submit pattern: the token a cookie
// carries must come back in the form.  A page on another site can make a
// browser post a form here, but it can neither read nor set this site's
// cookie, so it cannot know what to put in the field.
#include "plaincgi.h"

extern "C" {

gboolean cgi_request_check_token(const CgiRequest *request,
                                 const gchar *cookie_name,
                                 const gchar *field_name) {
  if (request == nullptr || cookie_name == nullptr || field_name == nullptr) {
    return FALSE;
  }
  const gchar *cookie = cgi_request_get_cookie(request, cookie_name);
  const gchar *field = cgi_request_get_value(request, field_name);
  if (cookie == nullptr || field == nullptr || cookie[0] == '\0' ||
      field[0] == '\0') {
    return FALSE;
  }
  return cgi_util_str_equal_secret(cookie, field);
}

}  // extern "C"

/* The same program with the C library alone. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Prints an HTML greeting for a GET request and a 400 status for other methods. The name is
   decoded from the query into a fixed buffer, with "stranger" put there when decoding fails, and
   markup characters are then escaped one by one during printing. */
static int hex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Decodes the value of "name" from the query into out (at most size - 1
 * bytes); returns 0 when there is none or it is not valid. */
static int find_name(const char *query, char *out, size_t size) {
  for (const char *p = query; p != NULL && *p != '\0';) {
    const char *end = strchr(p, '&');
    const size_t len = end != NULL ? (size_t)(end - p) : strlen(p);
    /* The length test passes over an empty "name=", so a later pair can still supply the value. */
    if (len > 5 && strncmp(p, "name=", 5) == 0) {
      size_t o = 0;
      /* One byte stays free for the terminator, so a value that does not fit is cut short. */
      for (size_t i = 5; i < len && o + 1 < size; ++i) {
        const unsigned char c = (unsigned char)p[i];
        if (c == '+') {
          out[o++] = ' ';
        } else if (c == '%' && i + 2 < len &&
                   hex((unsigned char)p[i + 1]) >= 0 &&
                   hex((unsigned char)p[i + 2]) >= 0) {
          /* For "%3C" this is 3 * 16 + 12 = 60, the character '<'. */
          out[o++] = (char)(hex((unsigned char)p[i + 1]) * 16 +
                            hex((unsigned char)p[i + 2]));
          i += 2;
        } else if (c == '%') {
          return 0;
        } else {
          out[o++] = (char)c;
        }
      }
      out[o] = '\0';
      return 1;
    }
    p = end != NULL ? end + 1 : NULL;
  }
  return 0;
}

int main(void) {
  const char *method = getenv("REQUEST_METHOD");
  if (method == NULL || strcmp(method, "GET") != 0) {
    fputs("Status: 400 Bad Request\r\n\r\n", stdout);
    return 0;
  }
  char name[1024];
  /* An unset QUERY_STRING arrives as NULL, which find_name's loop treats as no pairs. */
  if (!find_name(getenv("QUERY_STRING"), name, sizeof name)) {
    strcpy(name, "stranger");
  }
  fputs(
      "Status: 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<p>Hello, ",
      stdout);
  for (const char *p = name; *p != '\0'; ++p) {
    switch (*p) {
      case '&':
        fputs("&amp;", stdout);
        break;
      case '<':
        fputs("&lt;", stdout);
        break;
      case '>':
        fputs("&gt;", stdout);
        break;
      case '"':
        fputs("&quot;", stdout);
        break;
      case '\'':
        fputs("&#x27;", stdout);
        break;
      default:
        putchar(*p);
    }
  }
  fputs("!</p>\n", stdout);
  return 0;
}

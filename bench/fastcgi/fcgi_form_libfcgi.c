/* fcgi_form_libfcgi.c: the form POST of bench/fastcgi/compare.py from libfcgi's
 * FCGI_Accept loop and stdio layer, as libfcgi programs are written: reads
 * CONTENT_LENGTH bytes, splits them at "&" and "=", URL-decodes both
 * halves in place and lists each pair with & < > " ' escaped.  The same
 * bytes as fcgi_form_plaincgi.c for the benchmark's body (valid URL coding). */
#include <fcgi_stdio.h>
#include <stdlib.h>
#include <string.h>

static int hex(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Decodes s in place. */
static void decode(char *s) {
  char *out = s;
  for (; *s != '\0'; ++s) {
    if (*s == '+') {
      *out++ = ' ';
    } else if (*s == '%' && hex(s[1]) >= 0 && hex(s[2]) >= 0) {
      *out++ = (char)(hex(s[1]) * 16 + hex(s[2]));
      s += 2;
    } else {
      *out++ = *s;
    }
  }
  *out = '\0';
}

static void escaped(const char *s) {
  for (; *s != '\0'; ++s) {
    switch (*s) {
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
        fputs("&#39;", stdout);
        break;
      default:
        putchar(*s);
    }
  }
}

int main(void) {
  while (FCGI_Accept() >= 0) {
    const char *length_text = getenv("CONTENT_LENGTH");
    const long length = length_text != NULL ? strtol(length_text, NULL, 10) : 0;
    if (length <= 0 || length > 1 << 20) {
      printf("Status: 400 Bad Request\r\n\r\n");
      continue;
    }
    char *body = malloc((size_t)length + 1);
    if (body == NULL ||
        fread(body, 1, (size_t)length, stdin) != (size_t)length) {
      free(body);
      printf("Status: 400 Bad Request\r\n\r\n");
      continue;
    }
    body[length] = '\0';
    printf("Status: 200 OK\r\n");
    printf("Content-Type: text/html; charset=utf-8\r\n");
    printf("\r\n");
    printf("<!DOCTYPE html>\n<title>Form</title>\n<ul>\n");
    char *next = body;
    while (next != NULL) {
      char *segment = next;
      next = strchr(segment, '&');
      if (next != NULL) *next++ = '\0';
      char *equals = strchr(segment, '=');
      if (equals == NULL) continue;
      *equals = '\0';
      decode(segment);
      decode(equals + 1);
      printf("<li>");
      escaped(segment);
      printf(": ");
      escaped(equals + 1);
      printf("</li>\n");
    }
    printf("</ul>\n");
    free(body);
  }
  return 0;
}

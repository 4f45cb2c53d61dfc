/* hello_libfcgi.c: the hello example's answer from libfcgi's FCGI_Accept
 * loop, the peer of the comparison in bench/fastcgi/compare.py.  It prints
 * the same bytes as examples/hello for the benchmark's query (a name of
 * letters only, which needs no escaping), and through libfcgi's stdio
 * layer, as libfcgi programs are written. */
#include <fcgi_stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
  while (FCGI_Accept() >= 0) {
    const char *query = getenv("QUERY_STRING");
    const char *name = query != NULL ? strstr(query, "name=") : NULL;
    printf("Status: 200 OK\r\n");
    printf("Content-Type: text/html; charset=utf-8\r\n");
    printf("\r\n");
    printf("<!DOCTYPE html>\n<title>Hello</title>\n<p>Hello, ");
    printf("%s", name != NULL ? name + 5 : "stranger");
    printf("!</p>\n");
  }
  return 0;
}

// The urlencoded splitter behind every parse of form data.
#ifndef PLAINCGI_REQUEST_PARSE_H
#define PLAINCGI_REQUEST_PARSE_H

#include "plaincgi.h"
#include "request/pairs.h"

namespace plaincgi {

// Splits the request's form data (the body up to its first zero byte when
// data_length is non-zero, otherwise the query string) at "&" and at the
// first "=" of each segment, decodes every key and value with `decoder`
// (NULL for text it refuses) and stores the pairs in the request, in
// order, straight from the source: no working copy.  Segments without "="
// are ignored.  Returns CGI_REQUEST_OK, CGI_REQUEST_ERROR_ALREADY_PARSED
// when the request holds pairs (nothing changes), or
// CGI_REQUEST_ERROR_INVALID_ARGUMENT for a NULL request.
//
// Memory: one text block of the source's length plus one byte, and one
// entry (a GList cell and a CgiRequestParam) for each pair, counted
// before anything is decoded.
CgiRequestResult parse_urlencoded(CgiRequest *request,
                                  TextDecoder decoder) noexcept;

// Splits the n bytes at `source` as parse_urlencoded() does into `store`,
// which must be empty: one text block of n + 1 bytes and one entry per
// pair, both sized before anything is decoded.  Stores nothing (and
// allocates nothing) when the source holds no pair.
void split_urlencoded(const guchar *source, size_t n, TextDecoder decoder,
                      PairStore *store) noexcept;

}  // namespace plaincgi

#endif  // PLAINCGI_REQUEST_PARSE_H

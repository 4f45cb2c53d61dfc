// The request record, shared by the files of the request subsystem.
#ifndef PLAINCGI_REQUEST_REQUEST_H
#define PLAINCGI_REQUEST_REQUEST_H

#include "plaincgi.h"
#include "request/pairs.h"

struct CgiRequest {
  CgiRequestMethod method;
  CgiRequestContentType content_type;
  gchar *content_type_str;  // owned; released plainly
  gchar *query_str;         // owned; released plainly
  gint64 data_length;       // body length; 0 when there is no body
  gchar *data;         // owned, wiped on release; body + one zero byte, or NULL
  GList *parsed_data;  // the list of parsed_store, or NULL
  plaincgi::PairStore parsed_store;  // owns the pairs, their cells and text
  plaincgi::PairStore cookie_store;  // the cookies, split by the headers step
  // Files of a multipart body; their strings live in parsed_store's text.
  GList *files;  // the list of files_store, or NULL
  plaincgi::RecordList<CgiRequestFile> files_store;
};

#endif  // PLAINCGI_REQUEST_REQUEST_H

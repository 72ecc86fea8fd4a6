// The FFDC download from a QBXv1: its archive over HTTP with libcurl.
#pragma once

#include <cstddef>
#include <cstdio>

// The archive being written; write_data, libcurl's write callback, writes into it.
extern FILE *ffdcfp;
size_t write_data(void *ptr, size_t size, size_t nmemb, void *stream);

// Fetches "http://<qbxip>/ffdc.tgz" into "/var/tmp/ZYLQBXFFDC/ffdc<UTC time>.tgz". 0 when
// the server answered 2xx and the whole body was stored; 1 otherwise, and no file is left.
int download_ffdc_http(const char *qbxip);

// Where and how the flash manager wants the image pushed: its "update_filename" and
// "upload_creds" information items, read and parsed into the fields of a push.
#pragma once

#include <cstddef>

namespace qbx_push {

// The widths of the fields the parameters go into, terminator included.
inline constexpr size_t remote_path_size = 10;
inline constexpr size_t remote_file_size = 100;
inline constexpr size_t user_size = 40;
inline constexpr size_t password_size = 40;
inline constexpr size_t port_size = 10;

} // namespace qbx_push

// Fills the push parameters from "update_filename" and "upload_creds" (path becomes
// "upload"); each output is a buffer of its qbx_push width and keeps its value when the QBX
// gives none. A value that does not fit its field is not taken. 0 or more on success, the
// failing query's negative result otherwise.
int get_ftp_parameter(unsigned int handler, char *path, char *filename, char *username,
                      char *password, char *port);

// The two items' values as get_ftp_parameter reads them, each a function of its own: the last
// component of an "update_filename" value into filename (left as it was when the value holds
// no '/'); user name, password and port of an "upload_creds" value, colon-separated (a field
// the value does not give keeps its value; a fourth and further fields are ignored). Outputs
// are buffers of their qbx_push widths; a value that does not fit is not taken.
void parse_update_filename(const char *value, char *filename);
void parse_upload_creds(const char *value, char *username, char *password, char *port);

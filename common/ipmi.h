// The request/response primitive on one IPMI device node.
//
// A device node is either the Linux IPMI driver's character device or, in a sandbox, a Unix
// SOCK_SEQPACKET socket that carries each request and response as one datagram. Everything
// above this primitive is the same for both.
#pragma once

// Opens (or connects to) the device node at the logical path; the descriptor, or a negative
// value.
int connect_ipmi(const char *device_path);

// Closes fd when it is not negative.
void disconnect_ipmi(int fd);

// The device that is open at the moment; closed on every way out.
class ipmi_device {
public:
    ipmi_device() = default;
    ~ipmi_device() { close(); }
    ipmi_device(const ipmi_device &) = delete;
    ipmi_device &operator=(const ipmi_device &) = delete;
    // Closes the device held, then opens `path`; false when it did not open.
    bool open(const char *path)
    {
        close();
        fd_ = connect_ipmi(path);
        return fd_ >= 0;
    }
    void close()
    {
        disconnect_ipmi(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Sends one request to the local BMC and waits for its answer (at most 5 seconds for the whole
// exchange). 0 with the response (completion code first) in response_data and its length in
// *response_data_len, which holds the buffer's capacity on entry; -1 otherwise. cmd_data may
// be null when cmd_data_len is 0.
int send_kcs_IPMI_command(int fd, unsigned char command, unsigned char *cmd_data,
                          unsigned short cmd_data_len, unsigned char *response_data,
                          unsigned short *response_data_len, unsigned char net_fn);

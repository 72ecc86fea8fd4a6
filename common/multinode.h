// Multi-node complex discovery: which nodes make up the complex, which partition the host is
// in, and which IPMI device node of the host talks to which node's QBX.
#pragma once

#include <cstddef>

// Tags of the complex descriptor (tag, length, value elements).
enum packageTLV {
    SIGNATURE = 1,
    COMPLEX_ID = 2,
    COMPLEX_NODE_COUNT = 3,
    NODE_UUID = 128,
    NODE_SERIAL_NUMBER = 129,
    NODE_UUID_CHECKSUM = 130,
    NODE_TYPE = 131,
    NODE_POWER_STATE = 132,
    LOGICAL_NODE_ID = 133,
    PARTITION_ID = 134,
    PARTITION_COUNT = 135,
    PARTITION_FLAGS = 136,
    REMOTE_NODE_UUID_CHECKSUM = 224,
    REMOTE_LINK_NUMBER = 225,
    LINK_STATUS = 226,
    LINK_TYPE = 227,
    NODE_TLV_PACKAGE = 240,
    LINK_TLV_PACKAGE = 241,
};

typedef struct _node_entry {
    unsigned char uuid[16];
    unsigned char uuid_checksum[2];
    unsigned char serial[8];
    unsigned char type;
    unsigned char power_state;
    unsigned char logical_id;
    unsigned char partition_id;
    unsigned char partition_count;
    unsigned char partition_flags;
    unsigned char is_standalone;
    char dev_path[256];
} node_entry;

typedef struct _complex_data {
    unsigned char signature[4];
    unsigned char complex_id[2];
    unsigned char complex_node_count;
    node_entry *node_list; // complex_node_count entries, owned by the enclosing multinode_info
} complex_data;

typedef struct _multinode_info {
    int multinode_supported;
    int complex_node_count;
    int partition_node_count;
    int primary_index;
    complex_data parsed_complex;
} multinode_info;

// The whole discovery on "/dev/ipmi0" and the other IPMI device nodes; 0 or -1. The caller
// passes a zeroed record and releases it with clean_parsed_complex afterwards.
int setup_multinode(multinode_info *nodes_info);

// Releases the node list; safe to call twice.
void clean_parsed_complex(multinode_info *nodes_info);

// 1 multi-node capable, 0 not, -1 request failed.
int get_scalability(int fd);

// 0, or -1 with the outputs untouched.
int get_local_node_info(int fd, unsigned char *is_standalone, unsigned char *node_logical_id,
                        unsigned char *node_partition_id);

// 0 with a malloc'd descriptor in *complex_descriptor (the caller frees it) and its length in
// *size; otherwise a failure value and no buffer.
int read_complex_descriptor(int fd, unsigned char **complex_descriptor, int *size);

// 0, or -1 for a malformed descriptor. An allocated node list stays for clean_parsed_complex
// in either case.
int parse_complex_descriptor(unsigned char *complex_descriptor, int descriptor_size,
                             complex_data *complex);

// "/dev/ipmi0;/dev/ipmi1;" for the IPMI nodes in /dev, in directory order; 0 or -1.
int get_lan_over_usb_path(char *ipmi_path, int size, int *dev_count);

// How many entries of the node list belong to the partition.
int num_nodes_in_partition(complex_data *complex, int partition_number);

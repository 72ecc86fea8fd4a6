// The in-band network mapping table and the hand-shake with the host's in-band network
// configurator.
//
// The configurator sets up the LAN-over-USB link of every node and records it in the node
// mapping file; this module loads that file into a MappingTable, decides when the mapping is
// too old, and asks the configurator for a new one through the network flag file.
//
// Every operation that needs the in-band addresses or device paths calls cfgnetwork(0) and,
// only when that gave 0, GetNetTable(&table). GetNetTable, cfgnetwork and updatetimestamp take
// one module mutex, so concurrent refreshes and configuration requests run one after the other.
// InitializeTable only waits for a table being filled, never for a configuration request.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

// Size of every string buffer of a record: a value holds at most 19 characters.
inline constexpr int MAPPING_FIELD_SIZE = 20;
inline constexpr int MAPPING_MAX_NODES = 4;

inline constexpr const char NODE_MAPPING_PATH[] = "/etc/cim/zyl/nodemapping";
inline constexpr const char NETWORK_FLAG_PATH[] = "/tmp/networkflag";
inline constexpr const char NODE_MAPPING_HEADER[] = "QBX IN-Band Network Mappings: ";

// A mapping older than this many seconds asks for a new configuration.
inline constexpr long MAPPING_MAX_AGE_SECONDS = 900;

struct MappingRecord {
    int Node;      // the record's index
    int LogicID;   // logical node id, the record's index
    char *DevPath; // IPMI device path
    char *NIC;     // host interface name on the in-band link (not loaded)
    char *ESXiIP;  // host address on the node's in-band link
    char *QBXIP;   // QBX address on that link
};

struct MappingTable {
    time_t lastUpdatedTime; // time stamp of the mapping file as last loaded
    MappingRecord records[MAPPING_MAX_NODES];
    int nodeNumber; // valid records, 1..4 after a successful load
};

// The provider's one table, shared by every subsystem.
extern MappingTable table;

// Gives each record its four 20-byte buffers and sets Node/LogicID to the index and
// nodeNumber to 0. Buffers this module gave the table earlier are reused, contents kept.
// 0, or -1 when a buffer cannot be allocated.
int InitializeTable(MappingTable *tablep);

// Loads the node mapping file into the table; 0, or -1 on any failure (the file is then
// deleted, so that the next cfgnetwork asks for a new configuration).
int GetNetTable(MappingTable *tablep);

// Makes sure the in-band network is configured and recent: flag 1 forces a new configuration,
// any other value asks for one only when the mapping is missing or 900 seconds old.
// Waits up to 130 seconds for the configurator. 0 when the network may be used, -1 otherwise.
int cfgnetwork(int flag);

// The time stamp of the mapping file's header; 0, or -1 (no file, no header line).
int gettimestamp(long *timestamp);

// The number of record lines; 0, 1 when the file cannot be opened (count 0), -1 for a null
// pointer.
int getNodeNumber(int *nodeNumber);

// Field 2, 4 or 5 of the record line of logicID, copied into a buffer of at least
// MAPPING_FIELD_SIZE bytes; 0 when found, 1 when not (or no file).
int getIPMI(char *IPMI, int logicID);
int getESXiIP(char *ip, int logicID);
int getQBXIP(char *ip, int logicID);

// Rewrites the time stamp header: flag 0 with the current time, 1 with 0 (which makes the
// mapping stale), other values keep it. 0, or 1 when the file cannot be opened.
int updatetimestamp(int flag);

namespace fw::node_mapping {

// While one lives, this module's readers, its removal and its header rewrite work on a text in
// memory instead of the node mapping file (the same parsing, none of the file system calls),
// for a fuzz target's millions of inputs. One at a time, on the thread that uses the module.
class MemoryFile {
public:
    explicit MemoryFile(std::string text);
    ~MemoryFile();
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    // Replaces the file's contents (and makes it present again).
    void assign(const char *bytes, size_t size);
    // The contents, empty when the module removed the file.
    std::string contents() const;
    bool present() const { return present_; }

    // For the module: the file opened with fopen's `mode`, or null (no file).
    FILE *open(const char *mode);
    void remove() { present_ = false; }

private:
    const char *data() const;
    size_t size() const;

    std::string text_;
    bool present_ = true;
    // A rewrite's stream buffer, the contents since that rewrite (open_memstream owns it).
    char *written_ = nullptr;
    size_t written_size_ = 0;
    // The read streams' buffer, lent to one at a time.
    char buffer_[4096];
    bool buffer_taken_ = false;
};

} // namespace fw::node_mapping

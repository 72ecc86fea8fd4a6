"""The multi-node complex descriptor: building it from a scenario and serving it in chunks."""

from . import protocol

TAG_SIGNATURE = 1
TAG_COMPLEX_ID = 2
TAG_COMPLEX_NODE_COUNT = 3
TAG_NODE_PACKAGE = 240
TAG_LINK_PACKAGE = 241
TAG_NODE_UUID = 128
TAG_NODE_SERIAL = 129
TAG_NODE_UUID_CHECKSUM = 130
TAG_NODE_TYPE = 131
TAG_NODE_POWER_STATE = 132
TAG_LOGICAL_NODE_ID = 133
TAG_PARTITION_ID = 134
TAG_PARTITION_COUNT = 135
TAG_PARTITION_FLAGS = 136


def tlv(tag, value):
    value = bytes(value)
    if len(value) > 255:
        raise ValueError("TLV value of %d bytes does not fit one length byte" % len(value))
    return bytes([tag, len(value)]) + value


def default_complex_nodes(node_settings):
    """One complex entry per simulated node, matching the node's local information."""
    out = []
    for s in node_settings:
        out.append({"logical_id": s.local["logical_id"],
                     "partition_id": s.local["partition_id"]})
    return out


def build_node_package(index, entry):
    uuid = bytes.fromhex(entry.get("uuid", "%032x" % (0x5A594C0000000000 + index)))
    serial = bytes.fromhex(entry.get("serial", ("SN%06d" % index).encode().hex()))
    body = (tlv(TAG_NODE_UUID, uuid)
            + tlv(TAG_NODE_UUID_CHECKSUM, bytes.fromhex(entry.get("uuid_checksum", "%04x" % index)))
            + tlv(TAG_NODE_SERIAL, serial)
            + tlv(TAG_NODE_TYPE, [entry.get("type", 1)])
            + tlv(TAG_NODE_POWER_STATE, [entry.get("power_state", 1)])
            + tlv(TAG_LOGICAL_NODE_ID, [entry.get("logical_id", index)])
            + tlv(TAG_PARTITION_ID, [entry.get("partition_id", 0)])
            + tlv(TAG_PARTITION_COUNT, [entry.get("partition_count", 1)])
            + tlv(TAG_PARTITION_FLAGS, [entry.get("partition_flags", 0)])
            + bytes.fromhex(entry.get("extra_hex", "")))
    return tlv(TAG_NODE_PACKAGE, body)


def build_descriptor(cx, node_settings):
    if cx.get("raw_hex") is not None:
        return bytes.fromhex(cx["raw_hex"])
    entries = cx.get("nodes")
    if entries is None:
        entries = default_complex_nodes(node_settings)
    count = cx.get("node_count", len(entries))
    out = (tlv(TAG_SIGNATURE, bytes.fromhex(cx.get("signature", b"ZYLC".hex())))
           + tlv(TAG_COMPLEX_ID, bytes.fromhex(cx.get("complex_id", "0001")))
           + tlv(TAG_COMPLEX_NODE_COUNT, [count]))
    for i, entry in enumerate(entries):
        out += build_node_package(i, entry)
    out += bytes.fromhex(cx.get("extra_hex", ""))
    return out


class ChunkServer:
    """Answers 0x30/0x50 chunk requests for one descriptor."""

    def __init__(self, descriptor, chunks=None, chunk_size=255, max_count=255):
        self.descriptor = descriptor
        self.chunk_size = chunk_size
        self.max_count = max_count
        self.boundaries = []
        if chunks:
            pos = 0
            for n in chunks:
                pos += n
                self.boundaries.append(pos)

    def answer(self, data):
        """Response data (completion code first) for one request."""
        if len(data) != 3:
            raise protocol.MalformedRequest("chunk request of %d bytes, expected 3" % len(data))
        offset = data[0] | (data[1] << 8)
        count = data[2]
        if count > self.max_count:
            return bytes([protocol.CC_COUNT_TOO_LARGE])
        total = len(self.descriptor)
        if offset > total:
            return bytes([protocol.CC_INVALID_DATA])
        end = min(total, offset + count, offset + self.chunk_size)
        for b in self.boundaries:
            if offset < b < end:
                end = b
                break
        chunk = self.descriptor[offset:end]
        last = end >= total
        cc = protocol.CC_OK if last else protocol.CC_MORE_DATA
        next_offset = 0 if last else end
        return bytes([cc, (next_offset >> 8) & 0xFF, next_offset & 0xFF]) + chunk

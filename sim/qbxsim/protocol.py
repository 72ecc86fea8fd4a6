"""Wire formats: the device-socket datagrams and the flash-manager message."""

import struct

# Datagram headers, little-endian: request msgid u32, netfn u8, cmd u8; response adds recv_type.
REQUEST_HEADER = struct.Struct("<IBB")
RESPONSE_HEADER = struct.Struct("<IIBB")

RECV_TYPE_RESPONSE = 1
RECV_TYPE_ASYNC_EVENT = 2

NETFN_APP = 0x06
NETFN_MULTINODE = 0x30
NETFN_OEM = 0x3A

CMD_GET_DEVICE_ID = 0x01
CMD_GET_DEVICE_GUID = 0x08
CMD_FLASH = 0xF0
CMD_BMC_TYPE = 0xC1
CMD_FPGA = 0xC4
CMD_LOCAL_NODE = 0x72
CMD_COMPLEX_CHUNK = 0x50
CMD_FFDC_GENERATE = 0x49
CMD_FFDC_STATUS = 0x4D
CMD_FFDC_SFTP_CREDS = 0x79

CC_OK = 0x00
CC_INVALID_COMMAND = 0xC1
CC_COUNT_TOO_LARGE = 0xC9
CC_MORE_DATA = 0xCA
CC_INVALID_DATA = 0xCC

FLASH_REQUEST_MAX = 128
FPGA_PATH = b"/v2/zylc/dm/fw/fpga/activation_required"

OPCODES = {
    0: "get_api_version", 1: "create_transaction", 2: "destroy_transaction",
    3: "open_transaction", 4: "close_transaction", 5: "request_space", 6: "verify_image",
    7: "download_image", 8: "begin_update", 9: "get_status", 10: "get_information",
    11: "send_alert", 12: "enable_updates", 13: "disable_updates", 14: "cancel_transaction",
    15: "verify_image_file", 16: "get_information_by_type", 17: "activate",
    18: "set_information_by_type", 19: "refresh_information_by_type",
    20: "set_transaction_attribute", 21: "get_transaction_attribute",
    22: "get_application_information", 23: "upload_image_begin", 24: "upload_image_end",
    25: "get_handle", 26: "get_status_extended", 27: "register_proxy", 28: "get_error_string",
    255: "invalid",
}
OPCODE_BY_NAME = {v: k for k, v in OPCODES.items()}

STATES = {
    0: "inactive", 1: "open_pending_dead", 2: "error", 3: "update_completed",
    4: "transfer_completed", 64: "ready", 80: "preparing_to_download_dead", 81: "downloading",
    82: "download_cancelled", 96: "preparing_to_update_dead", 97: "waiting_for_image_dead",
    98: "verifying_image_dead", 99: "waiting_to_update_dead", 100: "updating",
    101: "update_cancelled", 112: "upload_initialization", 113: "uploading",
    114: "upload_cancelled", 115: "upload_completed", 255: "dead",
}
STATE_BY_NAME = {v: k for k, v in STATES.items()}

ERRORS = {
    0: "no_error", 1: "protocol_error", 2: "type_in_use", 3: "type_not_supported",
    4: "type_mismatch", 5: "space_not_available", 6: "image_not_found", 7: "image_invalid",
    8: "image_already_exists", 9: "build_id_invalid", 10: "build_id_mismatch",
    11: "uri_invalid", 12: "transfer_error", 13: "update_error",
    14: "operation_not_supported", 15: "updates_disabled", 16: "operation_cancelled",
    17: "transfer_data_timeout", 18: "flash_memory_access_error",
    19: "flash_memory_size_error", 20: "transfer_connection_timeout",
    21: "build_version_mismatch", 255: "internal_error",
}
ERROR_BY_NAME = {v: k for k, v in ERRORS.items()}


def state_name(value):
    return STATES.get(value, str(value))


def _code_value(what, by_name, name_or_number):
    if isinstance(name_or_number, int):
        if not 0 <= name_or_number <= 255:
            raise ValueError("%s out of range: %r" % (what, name_or_number))
        return name_or_number
    if name_or_number in by_name:
        return by_name[name_or_number]
    raise ValueError("unknown %s %r" % (what.split()[0], name_or_number))


def state_value(name_or_number):
    return _code_value("state", STATE_BY_NAME, name_or_number)


def error_value(name_or_number):
    return _code_value("error code", ERROR_BY_NAME, name_or_number)


class MalformedRequest(Exception):
    """A request that breaks the wire rules; answered with cc 0xCC and logged."""


class CompletionCode(Exception):
    """A request answered with this completion code alone."""

    def __init__(self, cc):
        super().__init__("completion code 0x%02x" % cc)
        self.cc = cc


def parse_request(datagram):
    """Returns (msgid, netfn, cmd, data) or raises MalformedRequest."""
    if len(datagram) < REQUEST_HEADER.size:
        raise MalformedRequest("datagram of %d bytes, shorter than the header" % len(datagram))
    msgid, netfn, cmd = REQUEST_HEADER.unpack_from(datagram)
    return msgid, netfn, cmd, bytes(datagram[REQUEST_HEADER.size:])


def build_request(msgid, netfn, cmd, data=b""):
    return REQUEST_HEADER.pack(msgid, netfn, cmd) + bytes(data)


def build_response(recv_type, msgid, netfn, cmd, data):
    return RESPONSE_HEADER.pack(recv_type, msgid, netfn, cmd) + bytes(data)


def parse_response(datagram):
    """Returns (recv_type, msgid, netfn, cmd, data)."""
    if len(datagram) < RESPONSE_HEADER.size:
        raise ValueError("response of %d bytes, shorter than the header" % len(datagram))
    recv_type, msgid, netfn, cmd = RESPONSE_HEADER.unpack_from(datagram)
    return recv_type, msgid, netfn, cmd, bytes(datagram[RESPONSE_HEADER.size:])


# Flash-manager payload items: ("bytes", b"..."), ("dword", [v, ...]), ("string", b"...").

def encode_items(items):
    out = bytearray()
    for kind, value in items:
        if kind == "bytes":
            value = bytes(value)
            if len(value) > 0x0F:
                raise ValueError("byte list of %d bytes does not fit its header" % len(value))
            out.append(0x10 | len(value))
            out += value
        elif kind == "dword":
            if len(value) * 4 > 0x0F:
                raise ValueError("dword list of %d values does not fit its header" % len(value))
            out.append(0x40 | (4 * len(value)))
            for v in value:
                out += struct.pack(">I", v & 0xFFFFFFFF)
        elif kind == "string":
            value = value.encode() if isinstance(value, str) else bytes(value)
            if len(value) > 0x7F:
                raise ValueError("string of %d characters does not fit its header" % len(value))
            out.append(0x80 | len(value))
            out += value
        else:
            raise ValueError("unknown item kind %r" % kind)
    return bytes(out)


def decode_items(payload):
    """Splits a payload into items; raises MalformedRequest on a bad header or a short body."""
    items = []
    pos = 0
    while pos < len(payload):
        header = payload[pos]
        pos += 1
        if header & 0x80:
            n = header & 0x7F
            kind = "string"
        elif header & 0xF0 == 0x40:
            n = header & 0x0F
            kind = "dword"
            if n % 4:
                raise MalformedRequest("dword list header 0x%02x: byte count not a multiple of 4"
                                       % header)
        elif header & 0xF0 == 0x10:
            n = header & 0x0F
            kind = "bytes"
        else:
            raise MalformedRequest("unknown item header 0x%02x at offset %d" % (header, pos - 1))
        if pos + n > len(payload):
            raise MalformedRequest("item at offset %d runs past the payload" % (pos - 1))
        body = payload[pos:pos + n]
        pos += n
        if kind == "dword":
            items.append(("dword", [struct.unpack(">I", body[i:i + 4])[0]
                                    for i in range(0, n, 4)]))
        else:
            items.append((kind, bytes(body)))
    return items


def build_flash_request(opcode, items=(), flags=0, rc=0):
    payload = encode_items(items)
    return bytes([opcode, flags, rc, len(payload)]) + payload


def parse_flash_message(data):
    """Splits a flash message (no completion code) into (opcode, flags, rc, items).

    Raises MalformedRequest when the header is short or `length` disagrees with the data."""
    if len(data) < 4:
        raise MalformedRequest("flash message of %d bytes, shorter than its header" % len(data))
    opcode, flags, rc, length = data[0], data[1], data[2], data[3]
    if length != len(data) - 4:
        raise MalformedRequest("length field %d but %d payload bytes" % (length, len(data) - 4))
    return opcode, flags, rc, decode_items(data[4:])


def build_flash_response(opcode, accepted, rc=0, items=()):
    payload = encode_items(items)
    return bytes([CC_OK, opcode, 1 if accepted else 0, rc, len(payload)]) + payload


def items_for_log(items):
    out = []
    for kind, value in items:
        if kind == "string":
            out.append({"string": value.decode("latin-1")})
        elif kind == "dword":
            out.append({"dword": list(value)})
        else:
            out.append({"bytes": value.hex()})
    return out

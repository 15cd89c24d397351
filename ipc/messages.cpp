/*
 * Converts the 24-byte pipe record and the 514-byte user-name answer between structs and raw byte
 * arrays, copying each field to or from its fixed offset with memcpy; the encoded padding bytes
 * stay zero because the array starts zeroed.
 */
#include "ipc/messages.h"

#include <cstring>

namespace pl {

PipeRecordBytes EncodePipeRecord(uint32_t message, uint64_t wparam, uint64_t lparam) {
    PipeRecordBytes bytes{};
    std::memcpy(bytes.data() + offsetof(PipeRecord, message), &message, sizeof(message));
    std::memcpy(bytes.data() + offsetof(PipeRecord, wparam), &wparam, sizeof(wparam));
    std::memcpy(bytes.data() + offsetof(PipeRecord, lparam), &lparam, sizeof(lparam));
    return bytes;
}

PipeRecordBytes EncodePipeRecord(const PipeRecord& record) {
    return EncodePipeRecord(record.message, record.wparam, record.lparam);
}

PipeRecord DecodePipeRecord(const PipeRecordBytes& bytes) {
    PipeRecord record;
    std::memcpy(&record.message, bytes.data() + offsetof(PipeRecord, message), sizeof(record.message));
    std::memcpy(&record.wparam, bytes.data() + offsetof(PipeRecord, wparam), sizeof(record.wparam));
    std::memcpy(&record.lparam, bytes.data() + offsetof(PipeRecord, lparam), sizeof(record.lparam));
    return record;
}

UserNameReplyBytes EncodeUserNameReply(const wchar_t* name) {
    UserNameReply reply{};
    if (name) {
        // Copies at most kUserNameUnits − 1 units and stops at the name's own terminator, so the
        // zeroed reply always supplies the final terminator and the fill; a null name gives an
        // all-zero reply.
        for (size_t i = 0; i + 1 < kUserNameUnits && name[i] != L'\0'; ++i) reply.name[i] = name[i];
    }
    UserNameReplyBytes bytes{};
    std::memcpy(bytes.data(), &reply, sizeof(reply));
    return bytes;
}

bool DecodeUserNameReply(const uint8_t* bytes, size_t length, wchar_t (&name)[kUserNameUnits]) {
    std::memset(name, 0, sizeof(name));
    // A short reply fills only its leading units and leaves the rest zero; bytes beyond 514 are
    // not copied.
    if (bytes) std::memcpy(name, bytes, length < sizeof(name) ? length : sizeof(name));
    name[kUserNameUnits - 1] = L'\0';
    return bytes != nullptr && length == kUserNameReplySize;
}

}  // namespace pl

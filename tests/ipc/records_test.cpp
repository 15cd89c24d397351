// The two fixed records, byte for byte, without a pipe.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ipc/messages.h"

using namespace pl;

TEST(PipeRecordLayout, EncodesLittleEndianFieldsWithZeroPadding) {
    const PipeRecordBytes bytes = EncodePipeRecord(0x8301, 0x1122334455667788ull, 0x99AABBCCDDEEFF01ull);
    const uint8_t expected[24] = {0x01, 0x83, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,   // message, padding
                                  0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,   // wparam
                                  0x01, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99};  // lparam
    EXPECT_EQ(0, std::memcmp(expected, bytes.data(), sizeof(expected)));

    // Whatever a caller left in the padding field, the wire carries zeros there.
    PipeRecord record;
    record.message = WM_USER_REFERROR;
    record.padding = 0xDEADBEEF;
    record.wparam = 7;
    const PipeRecordBytes sent = EncodePipeRecord(record);
    EXPECT_EQ(0, sent[4] | sent[5] | sent[6] | sent[7]);
}

TEST(PipeRecordLayout, DecodesFieldsAndIgnoresPadding) {
    PipeRecordBytes bytes = EncodePipeRecord(WM_USER_RUNMAINDLG, 3, 0xFFFFFFFFFFFFFFFFull);
    bytes[5] = 0x7F;  // garbage in the padding of a received record
    const PipeRecord record = DecodePipeRecord(bytes);
    EXPECT_EQ(WM_USER_RUNMAINDLG, record.message);
    EXPECT_EQ(3u, record.wparam);
    EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, record.lparam);
}

TEST(PipeRecordLayout, PhaseIsTheSignedLow32Bits) {
    struct Case {
        uint64_t field;
        int phase;
    } cases[] = {
        {0x00000000FFFFFFFFull, -1},  // between two phases, written as a 32-bit value
        {0xFFFFFFFFFFFFFFFFull, -1},  // the same, sign-extended by the writer
        {5, 5},
        {0xABCD000000000003ull, 3},  // the upper half never matters
    };
    for (const Case& c : cases) EXPECT_EQ(c.phase, DecodePhase(c.field)) << std::hex << c.field;
}

TEST(UserNameReplyLayout, NameIsZeroTerminatedAndZeroFilled) {
    const UserNameReplyBytes bytes = EncodeUserNameReply(L"VM\\root");
    ASSERT_EQ(514u, bytes.size());
    EXPECT_EQ(0, std::memcmp(L"VM\\root", bytes.data(), 8 * sizeof(wchar_t)));  // with its terminator
    for (size_t i = 8 * sizeof(wchar_t); i < bytes.size(); ++i) ASSERT_EQ(0, bytes[i]) << "byte " << i;

    const std::wstring longName(300, L'x');
    const UserNameReplyBytes cut = EncodeUserNameReply(longName.c_str());
    wchar_t decoded[kUserNameUnits];
    ASSERT_TRUE(DecodeUserNameReply(cut.data(), cut.size(), decoded));
    EXPECT_EQ(std::wstring(256, L'x'), decoded);
}

TEST(UserNameReplyLayout, DecodeWantsExactly514BytesAndAlwaysTerminates) {
    UserNameReply full;
    for (wchar_t& unit : full.name) unit = L'a';  // no terminator anywhere
    const auto* raw = reinterpret_cast<const uint8_t*>(&full);
    wchar_t name[kUserNameUnits];
    ASSERT_TRUE(DecodeUserNameReply(raw, sizeof(full), name));
    EXPECT_EQ(std::wstring(256, L'a'), name);

    for (size_t length : {size_t{0}, size_t{24}, size_t{513}, size_t{515}}) {
        uint8_t buffer[600] = {};
        std::memcpy(buffer, raw, sizeof(full));
        EXPECT_FALSE(DecodeUserNameReply(buffer, length, name)) << length;
        EXPECT_EQ(L'\0', name[kUserNameUnits - 1]);
    }
}

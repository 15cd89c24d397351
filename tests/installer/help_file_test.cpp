// The help file as the help viewer reads it, through the system's storage for compiled help: each
// context number the programs call must lead to its page.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

#include "tests/installer/install_support.h"

using namespace pl::test;

namespace {

// The bytes of one stream inside the help file ("/main.htm", "/#IVB"), or nothing. The file is
// opened as the help viewer opens it: the compiled-help moniker bound to a storage.
std::optional<std::string> ReadHelpStream(const std::wstring& inner) {
    const std::wstring root = L"@MSITStore:" + BinFolder() + L"PellorBatt.chm::/";
    std::optional<std::string> bytes;
    // The compiled-help storage's display-name parser (the "MSITStore" class).
    static const CLSID kParser = {0x9d148290, 0xb9c8, 0x11d0, {0xa4, 0xcc, 0x00, 0x00, 0xf8, 0x01, 0x49, 0xf6}};
    IParseDisplayName* parser = nullptr;
    IBindCtx* context = nullptr;
    IMoniker* moniker = nullptr;
    IStorage* storage = nullptr;
    IStream* stream = nullptr;
    ULONG eaten = 0;
    std::wstring name = root;
    if (SUCCEEDED(CoCreateInstance(kParser, nullptr, CLSCTX_INPROC_SERVER, IID_IParseDisplayName,
                                   reinterpret_cast<void**>(&parser))) &&
        SUCCEEDED(CreateBindCtx(0, &context)) &&
        SUCCEEDED(parser->ParseDisplayName(context, name.data(), &eaten, &moniker)) &&
        SUCCEEDED(moniker->BindToStorage(context, nullptr, IID_IStorage, reinterpret_cast<void**>(&storage))) &&
        SUCCEEDED(
            storage->OpenStream(inner.substr(1).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream))) {
        bytes.emplace();
        char chunk[4096];
        ULONG got = 0;
        while (SUCCEEDED(stream->Read(chunk, sizeof(chunk), &got)) && got > 0) bytes->append(chunk, got);
    }
    for (IUnknown* p : std::initializer_list<IUnknown*>{stream, storage, moniker, context, parser}) {
        if (p) p->Release();
    }
    return bytes;
}

std::string Utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

uint32_t Dword(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    if (offset + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// Context number -> topic, from the help file's context table (#IVB: size, then pairs of context
// number and offset of the topic's name in #STRINGS).
std::optional<std::string> TopicOfContext(uint32_t context) {
    const auto ivb = ReadHelpStream(L"/#IVB");
    const auto strings = ReadHelpStream(L"/#STRINGS");
    if (!ivb || !strings) return std::nullopt;
    for (size_t at = 4; at + 8 <= ivb->size(); at += 8) {
        if (Dword(*ivb, at) != context) continue;
        const size_t offset = Dword(*ivb, at + 4);
        if (offset >= strings->size()) return std::nullopt;
        return std::string(strings->c_str() + offset);
    }
    return std::nullopt;
}

class HelpFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FileExists(BinFolder() + L"PellorBatt.chm")) << "the help file is not built";
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override { CoUninitialize(); }
};

// Every "ヘルプ" button and the tray's help item open their own page.
TEST_F(HelpFileTest, EachContextNumberLeadsToItsPage) {
    struct Case {
        uint32_t context;
        const char* topic;
        const wchar_t* title;
    };
    const Case cases[] = {
        {10000, "/overview.htm", L"dude・davizi＆vazov ヘルプ"},  // the monitor's tray menu
        {10129, "/main.htm", L"メイン画面"},
        {10131, "/progress.htm", L"リフレッシュの実行と進行状況"},
        {10132, "/reservation.htm", L"次回実行日時の設定"},
        {10134, "/result.htm", L"リフレッシュの結果"},
        {10135, "/purchase.htm", L"バッテリの購入と保証について"},
        {10136, "/chargemode.htm", L"充電モードの設定"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "context " << c.context);
        const auto topic = TopicOfContext(c.context);
        ASSERT_TRUE(topic.has_value()) << "no topic for the context number";
        EXPECT_EQ(c.topic, *topic);
        const auto page = ReadHelpStream(std::wstring(c.topic, c.topic + std::strlen(c.topic)));
        ASSERT_TRUE(page.has_value()) << "the topic is not in the help file";
        EXPECT_NE(std::string::npos, page->find("<title>" + Utf8(c.title) + "</title>"));
    }
}

// The reservation dialog sends the user to the help for the wake timers.
TEST_F(HelpFileTest, TheReservationPageExplainsTheWakeTimers) {
    const auto page = ReadHelpStream(L"/reservation.htm");
    ASSERT_TRUE(page.has_value());
    EXPECT_NE(std::string::npos, page->find("<a name=\"waketimer\"></a>" + Utf8(L"スリープ解除タイマーの設定")));
    EXPECT_NE(std::string::npos, page->find(Utf8(L"スリープ解除タイマーの許可")));
}

// The default page opens when a help call names no context.
TEST_F(HelpFileTest, TheContentsAndTheDefaultPageAreInTheFile) {
    for (const wchar_t* inner : {L"/PellorBatt.hhc", L"/PellorBatt.hhk", L"/overview.htm", L"/style.css"}) {
        EXPECT_TRUE(ReadHelpStream(inner).has_value()) << Utf8(inner);
    }
}

}  // namespace

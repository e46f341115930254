// The stream URL operation as a host reaches it: through the module's
// klaspnet_stream_url and through the handler table, with no transport.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "capi/module.h"

namespace {

const char k_settings[] = "{\"URL\":\"https://Aladdin:open%20sesame@Media.Example/Films\",\"ID\":\"a\"}";
const char k_answer[] = "{\"url\":\"https://media.example/Films/A%20b%2Bc.mkv\",\"headers\":{\"Authorization\":"
                        "\"Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\"}}";
const char k_summary[] =
    "{\"op\":\"stream_url\",\"code\":0,\"url\":\"https://media.example/Films/A%20b%2Bc.mkv\",\"auth_header\":true}";
const char k_entry[] = "{\"path\":\"/A b+c.mkv\",\"folder\":false,\"size\":12}";

TEST(CapiStreamUrl, AnswerAndSummaryWithoutTransport)
{
    ASSERT_EQ(api().set_io(nullptr), KLASPNET_OK);
    char buf[512];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(api().stream_url(k_settings, k_entry, buf, sizeof buf), KLASPNET_OK);
    EXPECT_STREQ(buf, k_answer);
    EXPECT_STREQ(api().last_error(), "");
    EXPECT_STREQ(api().result_json(), k_summary);

    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(api().get_handler()->stream_url(nullptr, "{\"URL\":\"http://h/m\"}", "{\"path\":\"/Films/a b.mkv\"}", buf,
                                              sizeof buf),
              KLASPNET_OK);
    EXPECT_STREQ(buf, "{\"url\":\"http://h/m/Films/a%20b.mkv\"}");
    EXPECT_STREQ(api().result_json(),
                 "{\"op\":\"stream_url\",\"code\":0,\"url\":\"http://h/m/Films/a%20b.mkv\",\"auth_header\":false}");
}

TEST(CapiStreamUrl, BufferOneByteShort)
{
    const size_t need = std::strlen(k_answer) + 1;
    char buf[512];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(api().stream_url(k_settings, k_entry, buf, static_cast<int32_t>(need - 1)), KLASPNET_E_BUFFER);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], '#');
    EXPECT_EQ(std::string(api().last_error()), "output buffer too small: " + std::to_string(need) + " bytes needed");
    EXPECT_STREQ(api().result_json(), k_summary);

    // No buffer at all: the host learns the size and reads the summary.
    EXPECT_EQ(api().stream_url(k_settings, k_entry, nullptr, 0), KLASPNET_E_BUFFER);
    EXPECT_STREQ(api().result_json(), k_summary);

    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(api().stream_url(k_settings, k_entry, buf, static_cast<int32_t>(need)), KLASPNET_OK);
    EXPECT_STREQ(buf, k_answer);
}

TEST(CapiStreamUrl, Refusals)
{
    struct row {
        const char *settings, *entry;
        int code;
        const char *json;
    } rows[] = {
        {nullptr, k_entry, -8, "{\"error\":\"settings JSON is NULL\",\"code\":-8}"},
        {"{\"URL\":\"ftp://h/\"}", "{\"path\":\"/a\"}", -8,
         "{\"error\":\"URL must start with http:// or https://\",\"code\":-8}"},
        {"{}", "{\"path\":\"/a\"}", -8,
         "{\"error\":\"settings key URL is missing (the ASPNET source needs the directory URL)\",\"code\":-8}"},
        {k_settings, "[]", -8, "{\"error\":\"entry is not a JSON object\",\"code\":-8}"},
        {k_settings, "{\"Path\":\"/a\"}", -8, "{\"error\":\"entry has no \\\"path\\\" string\",\"code\":-8}"},
        {k_settings, "{\"path\":\"/a\",\"folder\":true}", -2,
         "{\"error\":\"entry is a folder: a folder has no stream URL\",\"code\":-2}"},
        {k_settings, "{\"path\":\"/a/../b\"}", -2,
         "{\"error\":\"entry path is not a file path (empty, ., .. or control characters)\",\"code\":-2}"},
    };
    for (const row &r : rows) {
        char buf[512];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(api().stream_url(r.settings, r.entry, buf, sizeof buf), r.code) << r.entry;
        EXPECT_STREQ(buf, r.json) << r.entry;
        EXPECT_STREQ(api().result_json(), r.json) << r.entry;
        // A failure that does not fit keeps its code and leaves the buffer empty.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(api().stream_url(r.settings, r.entry, buf, 8), r.code) << r.entry;
        EXPECT_EQ(buf[0], '\0') << r.entry;
    }
}

TEST(CapiStreamUrl, NoPublishedTextCarriesCredentials)
{
    char buf[512];
    for (int32_t len : {512, 10, 0}) {
        api().stream_url(k_settings, k_entry, len ? buf : nullptr, len);
        for (const char *text : {api().result_json(), api().last_error()}) {
            std::string t = text;
            for (const char *secret : {"Aladdin", "open sesame", "open%20sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="})
                EXPECT_EQ(t.find(secret), std::string::npos) << t;
        }
    }
}

} // namespace

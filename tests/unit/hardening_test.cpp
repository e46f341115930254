// Texts the library publishes are valid UTF-8, cut on whole characters, and
// never show the root's credentials, whichever request they came from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text.h"
#include "net_fixture.h"
#include "source/page.h"

using namespace klaspnet::detail;

namespace {

using namespace netfix;

bool valid_utf8(const std::string &s) { return klaspnet::text::utf8_valid(s.data(), s.size()); }

// A host transport without the extension that fails every request with a
// text quoting the URL it received, as many real transports do
// ("cannot connect to http://user:pass@host/...").
int32_t echo_get(void *, const char *url, char **, int32_t *, char **error)
{
    const std::string text = std::string("cannot connect to ") + url;
    *error = static_cast<char *>(std::malloc(text.size() + 1));
    std::memcpy(*error, text.c_str(), text.size() + 1);
    return -1;
}

class Hardening : public net_test {
protected:
    out o;
};

TEST_F(Hardening, ProbeErrorThatIsNotUtf8StillValidates)
{
    // A Latin-1 transport text, and a UTF-8 one long enough that the error
    // field's cut falls inside a character.
    const std::string e_acute = "\xC3\xA9";
    std::string long_text;
    for (int i = 0; i < 120; ++i) long_text += e_acute;
    for (const std::string &why : {std::string("Zeit\xFC"
                                               "berschreitung"),
                                   long_text}) {
        klaspnet_fake_reset_impl();
        set("http://h/m/", 200, nullptr, nginx_page("/m/", {file("a.mp3")}));
        ASSERT_EQ(klaspnet_fake_fail_impl("http://h/m/a.mp3", why.c_str()), 0);
        ASSERT_EQ(h_validate(fake_io(), "{\"URL\":\"http://h/m\",\"ID\":\"x\"}", o.b, o.len()), 0) << last_error();
        const std::string report = published();
        EXPECT_TRUE(valid_utf8(report));
        EXPECT_NE(report.find("\"verdict\":\"failed\""), std::string::npos) << report;
    }
}

TEST_F(Hardening, PasswordCutByTheErrorFieldIsStillMasked)
{
    // The transport's text quotes the URL with the credentials; the path
    // makes the text long enough that 255 bytes end inside the password.
    const std::string path(199, 'p');
    const std::string settings = "{\"URL\":\"http://qzuser:Sup3rSecretPassw0rd@h/" + path + "\"}";
    velkaron_io io{nullptr, echo_get, nullptr, nullptr};
    EXPECT_EQ(h_list(&io, settings.c_str(), "", o.b, o.len()), KLASPNET_E_UNAVAILABLE);
    const std::string err = last_error();
    for (const char *piece : {"Sup3r", "Secret", "Passw0rd", "qzuser"})
        EXPECT_EQ(err.find(piece), std::string::npos) << piece << " in " << err;
    EXPECT_TRUE(valid_utf8(err));
}

TEST_F(Hardening, RootCredentialsAreMaskedOnRequestsThatCarriedNone)
{
    // The root moves to another host (no credentials go there), whose file
    // probe fails with a text that echoes the password anyway.
    redirect("http://h/m/", 303, "http://other/m/");
    set("http://other/m/", 200, nullptr, nginx_page("/m/", {file("a.mp3")}));
    ASSERT_EQ(klaspnet_fake_fail_impl("http://other/m/a.mp3", "proxy said: user qzuser pass Sup3rSecret"), 0);
    ASSERT_EQ(h_validate(fake_io(), "{\"URL\":\"http://qzuser:Sup3rSecret@h/m\",\"ID\":\"x\"}", o.b, o.len()), 0);
    const std::string report = published();
    EXPECT_EQ(report.find("Sup3rSecret"), std::string::npos) << report;
    EXPECT_EQ(report.find("qzuser"), std::string::npos) << report;
    EXPECT_NE(report.find("proxy said: user *** pass ***"), std::string::npos) << report;
}

TEST(HardeningCuts, MessagesAreCutOnWholeCharacters)
{
    // 300 two-byte characters: a 512-byte message buffer and the 511 bytes
    // of the published error both fall inside one.
    std::string title;
    for (int i = 0; i < 300; ++i) title += "\xC3\xA9";
    char msg[512];
    klaspnet_msgf(msg, sizeof msg, "%s", title.c_str());
    EXPECT_EQ(std::strlen(msg), 510u); // 255 characters; the 256th no longer fits whole
    EXPECT_TRUE(valid_utf8(msg));
    klaspnet_publish(title.c_str(), nullptr);
    const std::string err = last_error();
    EXPECT_EQ(err.size(), 510u);
    EXPECT_TRUE(valid_utf8(err));
}

} // namespace

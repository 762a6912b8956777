// DKIM signing: the relaxed forms, the published RFC 8463 signatures
// reproduced, key files refused as a password file is, and messages tavrin
// writes verified by dkimpy.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "../../support/command.h"
#include "../../support/dkim_keys.h"
#include "../../support/file_text.h"
#include "../../support/temp_folder.h"
#include "send/dkim_signature.h"
#include "send/dot_stuffing.h"

namespace {

std::string sha256_base64(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
    return dkim_base64(digest, n);
}

std::string hashed(const std::string& body, bool byte_by_byte)
{
    DkimBodyHash h;
    if (byte_by_byte)
        for (char c : body) h.update(&c, 1);
    else
        h.update(body.data(), body.size());
    return h.finish();
}

TEST(DkimCanon, RelaxedHeaderUnfoldsAndSqueezesBlanks)
{
    const struct {
        const char* field;
        const char* relaxed;
    } cases[] = {
        {"SubJect:  A \r\n\t B  ", "subject:A B\r\n"},
        {"From : Joe <j@x.example>", "from:Joe <j@x.example>\r\n"},
        {"To:\r\n a@x,\r\n\t  b@y", "to:a@x, b@y\r\n"},
        {"X-Empty:", "x-empty:\r\n"},
        {"Subject: Re:  a : b", "subject:Re: a : b\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(dkim_relaxed_header(c.field), c.relaxed) << c.field;
}

TEST(DkimCanon, RelaxedBodyWhateverThePieces)
{
    const struct {
        const char* body;
        const char* canonical;
    } cases[] = {
        {"", ""},
        {"\r\n\r\n", ""},
        {"a  b \r\n\r\n\r\n", "a b\r\n"},
        {" \t a\t\r\n", " a\r\n"},
        {"no line end", "no line end\r\n"},
        {"a\r\n \t \r\nb\r\n", "a\r\n\r\nb\r\n"},
        {"a\r\n\r\n\r\nb\r\n  \r\n", "a\r\n\r\n\r\nb\r\n"},
        {"bare\rcr\r\n", "bare\rcr\r\n"},
    };
    for (const auto& c : cases) {
        std::string want = sha256_base64(c.canonical);
        EXPECT_EQ(hashed(c.body, false), want) << c.body;
        EXPECT_EQ(hashed(c.body, true), want) << c.body;
    }
}

TEST(DkimCanon, HeaderFieldsKeepTheirFolds)
{
    std::vector<std::string> f = header_fields("From: a\r\nTo: b,\r\n c\r\nSubject: s\r\n");
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[1], "To: b,\r\n c");
    EXPECT_EQ(header_field_name("Message-ID : <x>"), "Message-ID");
}

// RFC 8463 A: its keys, its message and its two signatures, byte for byte.
const char* const rfc_header =
    "From: Joe SixPack <joe@football.example.com>\r\n"
    "To: Suzie Q <suzie@shopping.example.net>\r\n"
    "Subject: Is dinner ready?\r\n"
    "Date: Fri, 11 Jul 2003 21:00:37 -0700 (PDT)\r\n"
    "Message-ID: <20030712040037.46341.5F8J@football.example.com>\r\n";
const char* const rfc_body = "Hi.\r\n\r\nWe lost the game.  Are you hungry yet?\r\n\r\nJoe.\r\n\r\n";

const char* const rfc_ed25519_key =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
    "-----END PRIVATE KEY-----\n";
const char* const rfc_rsa_key =
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "MIICXQIBAAKBgQDkHlOQoBTzWRiGs5V6NpP3idY6Wk08a5qhdR6wy5bdOKb2jLQi\n"
    "Y/J16JYi0Qvx/byYzCNb3W91y3FutACDfzwQ/BC/e/8uBsCR+yz1Lxj+PL6lHvqM\n"
    "KrM3rG4hstT5QjvHO9PzoxZyVYLzBfO2EeC3Ip3G+2kryOTIKT+l/K4w3QIDAQAB\n"
    "AoGAH0cxOhFZDgzXWhDhnAJDw5s4roOXN4OhjiXa8W7Y3rhX3FJqmJSPuC8N9vQm\n"
    "6SVbaLAE4SG5mLMueHlh4KXffEpuLEiNp9Ss3O4YfLiQpbRqE7Tm5SxKjvvQoZZe\n"
    "zHorimOaChRL2it47iuWxzxSiRMv4c+j70GiWdxXnxe4UoECQQDzJB/0U58W7RZy\n"
    "6enGVj2kWF732CoWFZWzi1FicudrBFoy63QwcowpoCazKtvZGMNlPWnC7x/6o8Gc\n"
    "uSe0ga2xAkEA8C7PipPm1/1fTRQvj1o/dDmZp243044ZNyxjg+/OPN0oWCbXIGxy\n"
    "WvmZbXriOWoSALJTjExEgraHEgnXssuk7QJBALl5ICsYMu6hMxO73gnfNayNgPxd\n"
    "WFV6Z7ULnKyV7HSVYF0hgYOHjeYe9gaMtiJYoo0zGN+L3AAtNP9huqkWlzECQE1a\n"
    "licIeVlo1e+qJ6Mgqr0Q7Aa7falZ448ccbSFYEPD6oFxiOl9Y9se9iYHZKKfIcst\n"
    "o7DUw1/hz2Ck4N5JrgUCQQCyKveNvjzkkd8HjYs0SwM0fPjK16//5qDZ2UiDGnOe\n"
    "uEzxBDAr518Z8VFbR41in3W4Y3yCDgQlLlcETrS+zYcL\n"
    "-----END RSA PRIVATE KEY-----\n";

TEST(DkimSigning, ReproducesThePublishedSignatures)
{
    const struct {
        const char* key;
        const char* algorithm;
        const char* field;  // the DKIM-Signature field with an empty b=
        const char* b;
    } cases[] = {
        {rfc_ed25519_key, "ed25519-sha256",
         "DKIM-Signature: v=1; a=ed25519-sha256; c=relaxed/relaxed;\r\n"
         " d=football.example.com; i=@football.example.com;\r\n"
         " q=dns/txt; s=brisbane; t=1528637909; h=from : to :\r\n"
         " subject : date : message-id : from : subject : date;\r\n"
         " bh=2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=;\r\n b=",
         "/gCrinpcQOoIfuHNQIbq4pgh9kyIK3AQUdt9OdqQehSwhEIug4D11BusFa3bT3FY5OsU7ZbnKELq+eXdp1Q1Dw=="},
        {rfc_rsa_key, "rsa-sha256",
         "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed;\r\n"
         " d=football.example.com; i=@football.example.com;\r\n"
         " q=dns/txt; s=test; t=1528637909; h=from : to : subject :\r\n"
         " date : message-id : from : subject : date;\r\n"
         " bh=2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=;\r\n b=",
         "F45dVWDfMbQDGHJFlXUNB2HKfbCeLRyhDXgFpEL8GwpsRe0IeIixNTe3DhCVlUrSjV4BwcVcOF6+FF3Zo9Rpo1tFOeS9mPYQTnGdaSGsgee"
         "fOsk2JzdA+L10TeYt9BgDfQNZtKdN1WO//KgIqXP7OdEFE4LjFYNcUxZQ4FADY+8="},
    };
    const std::vector<std::string> names = {"from", "to", "subject", "date", "message-id", "from", "subject", "date"};
    std::vector<std::string> fields = header_fields(rfc_header);
    EXPECT_EQ(hashed(rfc_body, false), "2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=");
    for (const auto& c : cases) {
        DkimKey key;
        std::string why;
        ASSERT_TRUE(key.load_pem(c.key, "the key", why)) << why;
        EXPECT_STREQ(key.algorithm(), c.algorithm);
        EXPECT_EQ(key.sign(dkim_header_data(fields, names, c.field)), c.b) << c.algorithm;
    }
}

TEST(DkimSigning, NamesEveryPresentFieldBottomUpAndFromOnceMore)
{
    std::vector<std::string> fields =
        header_fields("Received: x\r\nFrom: a@x\r\nList-Id: <l.x>\r\nTo: b@y\r\nTo: c@z\r\nX-Other: 1\r\n");
    std::vector<std::string> names = dkim_signed_names(fields);
    EXPECT_EQ(names, (std::vector<std::string>{"From", "To", "To", "List-Id", "From"}));
    // The last To first, then the one above it; the second From adds nothing.
    EXPECT_EQ(dkim_header_data(fields, names, "DKIM-Signature: b="),
              "from:a@x\r\nto:c@z\r\nto:b@y\r\nlist-id:<l.x>\r\ndkim-signature:b=");
}

TEST(DkimSigning, FieldIsFoldedAndRefusesAMessageWithoutFrom)
{
    DkimKey key;
    std::string why, field;
    ASSERT_TRUE(key.load_pem(rfc_rsa_key, "the key", why));
    key.set_identity("football.example.com", "test");
    std::vector<std::string> fields = header_fields(rfc_header);
    ASSERT_TRUE(dkim_signature_field(key, fields, "2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=", 1528637909, field,
                                     why));
    const std::string start =
        "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=football.example.com;\r\n"
        " s=test; t=1528637909; h=From:To:Subject:Date:Message-ID:From;\r\n"
        " bh=2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=; b=";
    EXPECT_EQ(field.compare(0, start.size(), start), 0) << field;
    size_t at = 0, end;
    while ((end = field.find("\r\n", at)) != std::string::npos) {
        EXPECT_LE(end - at, 78u) << field;
        at = end + 2;
    }
    EXPECT_EQ(at, field.size());

    fields = header_fields("To: a@x\r\nSubject: s\r\n");
    EXPECT_FALSE(dkim_signature_field(key, fields, "x", 0, field, why));
    EXPECT_NE(why.find("no From"), std::string::npos);
}

TEST(DkimSigning, SinkSeesTheMessageAsReceivedAndHashesItsBody)
{
    // The wire form the dot-stuffing sink makes, written in small pieces.
    const std::string message = "From: a@x\r\n.Odd: header\r\n\r\n.leading dot\r\n..two\r\nend  \r\n";
    DkimMessageSink seen;
    DotStuffingSink wire(seen);
    for (size_t i = 0; i < message.size(); i += 3)
        wire.write(message.data() + i, std::min<size_t>(3, message.size() - i));
    wire.finish();
    EXPECT_EQ(seen.fields(), (std::vector<std::string>{"From: a@x", ".Odd: header"}));
    EXPECT_EQ(seen.body_hash(), sha256_base64(".leading dot\r\n..two\r\nend\r\n"));
}

class DkimFiles : public ::testing::Test {
protected:
    TempFolder folder{"tvdkim"};
    std::string path(const std::string& name) const { return folder.path() + "/" + name; }
    std::string new_key(const std::string& name, const std::string& options)
    {
        return new_dkim_key(path(name), options);
    }
    static std::string record(const std::string& file, bool ed25519) { return dkim_record(file, ed25519); }
};

TEST_F(DkimFiles, KeyFilesAreCheckedLikeAPasswordFile)
{
    std::string rsa = new_key("rsa.pem", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024");
    std::string ec = new_key("ec.pem", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256");
    std::string small = new_key("small.pem", "-algorithm RSA -pkeyopt rsa_keygen_bits:512");
    std::string open = path("open.pem");
    run_command_line("cp " + rsa + " " + open + " && chmod 644 " + open);
    std::string junk = path("junk.pem");
    std::ofstream(junk) << "not a key\n";
    chmod(junk.c_str(), 0600);
    const struct {
        std::string spec;
        const char* why;  // empty: loads
    } cases[] = {
        {"x.example:s1:" + rsa, ""},
        {"x.example:s1:" + open, "chmod 600"},
        {"x.example:s1:" + path("missing.pem"), "does not exist"},
        {"x.example:s1:" + junk, "no private key"},
        {"x.example:s1:" + ec, "neither RSA nor Ed25519"},
        {"x.example:s1:" + small, "fewer than 1024 bits"},
        {"x.example:" + rsa, "not domain:selector:keyfile"},
        {"x.example::" + rsa, "not domain:selector:keyfile"},
        {"x example;:s1:" + rsa, "not domain:selector:keyfile"},
    };
    for (const auto& c : cases) {
        DkimKey key;
        std::string why;
        EXPECT_EQ(key.load(c.spec, why), !*c.why) << c.spec;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.spec << ": " << why;
    }
}

TEST_F(DkimFiles, MessageFileSignedWithBothKindsVerifiesAndABodyChangeFails)
{
    std::string rsa = new_key("rsa.pem", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048");
    std::string ed = new_key("ed.pem", "-algorithm ED25519");
    std::string out = path("out.eml");
    std::string attachment = path("notes.txt");
    std::ofstream(attachment) << ".a dot first\nand  blanks   \n";
    std::string cmd = std::string(TAVRIN_BINARY) + " -mf '-host:" + out +
                      "' -from:me@x.example -to:you@y.example '-s:Signed twice' '-msg:.dot line\\n  tail  ' '-a:" +
                      attachment + "' '-dkim:x.example:rsa1:" + rsa + "' '-dkim:x.example:ed1:" + ed + "' < /dev/null";
    CommandResult r = run_command_line(cmd);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = slurp(out);
    ASSERT_EQ(text.compare(0, 15, "DKIM-Signature:"), 0) << text;
    std::string verify = "/usr/bin/python3 " + std::string(TAVRIN_SOURCE_DIR) + "/tests/support/dkim_verify.py ";
    std::string keys = " --wire '--key=rsa1._domainkey.x.example=" + record(rsa, false) +
                       "' '--key=ed1._domainkey.x.example=" + record(ed, true) + "'";
    CommandResult v = run_command_line(verify + out + keys);
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_NE(v.out.find("pass x.example rsa1 rsa-sha256"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("pass x.example ed1 ed25519-sha256"), std::string::npos) << v.out;

    size_t at = text.find("tail");
    ASSERT_NE(at, std::string::npos);
    text[at] = 'T';
    std::ofstream(out, std::ios::binary | std::ios::trunc) << text;
    v = run_command_line(verify + out + keys);
    EXPECT_NE(v.status, 0) << v.out;
    EXPECT_EQ(v.out.find("pass"), std::string::npos) << v.out;
}

TEST_F(DkimFiles, AKeyThatCannotBeUsedSendsNothing)
{
    std::string rsa = new_key("rsa.pem", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024");
    chmod(rsa.c_str(), 0640);
    std::string out = path("out.eml");
    CommandResult r = run_command_line(std::string(TAVRIN_BINARY) + " -mf '-host:" + out +
                                       "' -from:me@x.example -to:you@y.example -s:s -msg:m '-dkim:x.example:s:" + rsa +
                                       "' < /dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot sign with DKIM"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("chmod 600"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(out), "");
}

}  // namespace

namespace {

TEST_F(DkimFiles, ConfigurationKeywordSignsBesideTheOption)
{
    std::string ed = new_key("ed.pem", "-algorithm ED25519");
    std::string config = path("cfg");
    std::ofstream(config) << "DKIM x.example:fromfile:" << ed << "\n";
    chmod(config.c_str(), 0600);
    std::string out = path("out.eml");
    CommandResult r = run_command_line(std::string(TAVRIN_BINARY) + " -mf '-host:" + out + "' -config:" + config +
                                       " -from:me@x.example -to:you@y.example -s:s -msg:m '-dkim:x.example:option:" +
                                       ed + "' < /dev/null");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = slurp(out);
    size_t file_key = text.find(" s=fromfile;"), option_key = text.find(" s=option;");
    EXPECT_NE(file_key, std::string::npos) << text;
    EXPECT_NE(option_key, std::string::npos) << text;
    EXPECT_LT(file_key, option_key) << "the file's keyword is read first";
    EXPECT_LT(option_key, text.find("\r\nFrom:")) << text;
}

}  // namespace

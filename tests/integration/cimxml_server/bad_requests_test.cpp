// `cimhost serve` facing requests no well-behaved client sends, from a raw HTTP client of the
// test's own: malformed and hostile bodies, wrong headers, oversized and slow requests, idle
// connections by the thousand. Each gets its answer or is cut off, and the server goes on
// answering others.
#include "../wbemcli/wbemcli_env.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace fs = std::filesystem;
using namespace wbemtest;

namespace {

// The fixture's MOF and registration files are read straight from the source tree.
const std::string kFixture = FW_SOURCE_DIR "/tests/fixtures/cimhost_fixture";

struct Reply {
    int status = 0; // 0: the connection closed without an answer
    std::string headers, body;
    // Finds a header whatever the case of its name and returns its value without leading spaces,
    // or "" when it is absent. An absent header and an empty one therefore look the same to the
    // caller.
    std::string header(const std::string &name) const
    {
        // Lowercasing changes no lengths, so a position found in the copy is valid in the
        // original, from which the value is taken with its case intact.
        std::string low = headers;
        for (auto &c : low)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The line break in front of the name ties the match to the start of a line: asking for
        // "Length" doesn't find "Content-Length". The first header is found too, since the status
        // line stands before it.
        std::string key = "\r\n" + name + ":";
        for (auto &c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t p = low.find(key);
        if (p == std::string::npos)
            return "";
        size_t start = p + key.size();
        while (start < headers.size() && headers[start] == ' ')
            ++start;
        return headers.substr(start, headers.find("\r\n", start) - start);
    }
};

// A plain TCP connection from a chosen loopback source address.
class Conn {
public:
    // A failed connect is kept in ok_ and isn't reported as a test failure, because one test
    // expects the server to turn connections away. The socket stays open until the destructor in
    // either case.
    Conn(const std::string &addr, int port, const std::string &from = "")
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!from.empty()) {
            // The port is left at 0, so the system picks a free one and many connections can share
            // one source address.
            sockaddr_in src{};
            src.sin_family = AF_INET;
            inet_pton(AF_INET, from.c_str(), &src.sin_addr);
            bind(fd_, reinterpret_cast<sockaddr *>(&src), sizeof src);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
        ok_ = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~Conn()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Conn(const Conn &) = delete;
    Conn &operator=(const Conn &) = delete;

    bool ok() const { return ok_; }
    int fd() const { return fd_; }
    // Returns false once the peer has closed or reset the connection. True means only that the
    // system took the bytes, not that the server read them.
    bool send_all(const std::string &s)
    {
        size_t done = 0;
        while (done < s.size()) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
            // closed connection into an error; without it SIGPIPE would end the whole test
            // program.
            ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // One answer (Content-Length framed), or status 0 when the peer closed first.
    Reply read_reply(int timeout_ms = 10000)
    {
        // The answer is gathered in buf across as many reads as it takes. need stays npos until
        // the headers are complete and then holds the full length of the answer.
        Reply r;
        std::string buf;
        size_t need = std::string::npos;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            size_t head_end = buf.find("\r\n\r\n");
            if (head_end != std::string::npos && need == std::string::npos) {
                // The headers keep their last line break, which Reply::header() needs to find the
                // end of the last value. In "HTTP/1.1 200" the status begins at offset 9. With the
                // blank line found at 100 and a Content-Length of 20, need is 100 + 4 + 20 = 124.
                r.headers = buf.substr(0, head_end + 2);
                r.status = std::atoi(buf.substr(9, 3).c_str());
                std::string len = r.header("Content-Length");
                need = head_end + 4 + (len.empty() ? 0 : std::stoul(len));
            }
            if (need != std::string::npos && buf.size() >= need) {
                // headers.size() is head_end + 2, so two more bytes skip the blank line. In the
                // example the body starts at 104 and has 124 - 104 = 20 bytes.
                r.body = buf.substr(r.headers.size() + 2, need - r.headers.size() - 2);
                buffer_ = buf.substr(need);
                return r;
            }
            // The time left is worked out anew for each read, so a server that sends a little at a
            // time can't stretch the limit.
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) {
                // Running out of time is a failure of the test, while a closed connection just
                // gives status 0 and leaves the judgement to the caller.
                ADD_FAILURE() << "no answer in time";
                return Reply{};
            }
            char chunk[65536];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return Reply{};
            buf.append(chunk, static_cast<size_t>(n));
        }
    }
    // True when the peer closes within the time (reading and dropping what comes).
    bool closed_within(int timeout_ms)
    {
        // One deadline covers all the reads, so data that keeps coming doesn't put off the result.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                return false;
            char chunk[4096];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // Both an orderly close, 0, and a reset, -1, count as closed: a server that drops a
            // connection with unread data may cause either.
            if (n <= 0)
                return true;
        }
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::string buffer_;
};

// The message ID is the same in every request, which lets the concurrent test compare whole answer
// bodies as text.
std::string body_for(const std::string &call)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<CIM CIMVERSION=\"2.0\" "
           "DTDVERSION=\"2.0\"><MESSAGE ID=\"77\" PROTOCOLVERSION=\"1.0\"><SIMPLEREQ>" +
           call + "</SIMPLEREQ></MESSAGE></CIM>";
}

// ns_xml is one NAMESPACE element for each part of the namespace, as in kFixtureNs, where
// "test/fixture" becomes two elements.
std::string enum_names(const std::string &ns_xml, const std::string &cls)
{
    return "<IMETHODCALL NAME=\"EnumerateInstanceNames\"><LOCALNAMESPACEPATH>" + ns_xml +
           "</LOCALNAMESPACEPATH><IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"" + cls +
           "\"/></IPARAMVALUE></IMETHODCALL>";
}

const std::string kFixtureNs = "<NAMESPACE NAME=\"test\"/><NAMESPACE NAME=\"fixture\"/>";

// The CIMMethod and CIMObject headers repeat what the body says, and the server compares them, so
// a caller that changes the call has to change method and object too. The object is
// percent-encoded: test%2Ffixture is test/fixture. Each line in extra must bring its own line
// break.
std::string request(const std::string &body, const std::string &method = "EnumerateInstanceNames",
                    const std::string &object = "test%2Ffixture", const std::string &extra = "")
{
    return "POST /cimom HTTP/1.1\r\nHost: h:5988\r\nContent-Type: application/xml; "
           "charset=\"utf-8\"\r\nCIMProtocolVersion: 1.0\r\nCIMOperation: MethodCall\r\n"
           "CIMMethod: " +
           method + "\r\nCIMObject: " + object + "\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class BadRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs that run side by side from sharing a log; a log left
        // over from an earlier process with the same id is removed first.
        fixture_log_ = "/tmp/cimxml-bad-fixture-" + std::to_string(getpid()) + ".log";
        fs::remove(fixture_log_);
        char tmpl[] = "/tmp/cimxml-bad-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directories(dir_ / "root");
        addr_ = test_address();
        // The tests below rest on these limits: 1 second idle, 2 seconds for a request and 1048576
        // bytes of body. Raising one means checking the waiting times and sizes used there.
        server_ = std::make_unique<Server>(
            dir_,
            std::vector<std::string>{"--no-defaults", "--mof", kFixture + "/cimhost_fixture.mof",
                                     "--reg", kFixture + "/cimhost_fixture.reg", "--provider-dir",
                                     FW_BUILD_DIR "/lib", "--root", (dir_ / "root").string(),
                                     "--listen", addr_ + ":5988", "--no-auth", "--idle-timeout",
                                     "1", "--request-timeout", "2", "--max-body", "1048576"},
            std::vector<std::string>{"CIMHOST_FIXTURE_LOG=" + fixture_log_});
        ASSERT_TRUE(server_->ready()) << server_->log();
    }
    void TearDown() override
    {
        if (server_) {
            // Every test ends with this check, so a server that crashed on a bad request fails the
            // test even if the answers looked right.
            EXPECT_EQ(server_->stop(), 0) << server_->log();
            if (HasFailure())
                std::fprintf(stderr, "server log:\n%s\n", server_->log().c_str());
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
        fs::remove(fixture_log_, ec);
    }

    Reply ask(const std::string &raw, const std::string &from = "")
    {
        Conn c(addr_, 5988, from);
        EXPECT_TRUE(c.ok());
        EXPECT_TRUE(c.send_all(raw));
        return c.read_reply();
    }
    // The server still answers a good request.
    void expect_alive(const std::string &from = "")
    {
        Reply r = ask(request(body_for(enum_names(kFixtureNs, "Fix_Widget"))), from);
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.body.find("<KEYVALUE VALUETYPE=\"string\" TYPE=\"string\">W2</KEYVALUE>"),
                  std::string::npos)
            << r.body;
    }

    fs::path dir_;
    std::string addr_, fixture_log_;
    std::unique_ptr<Server> server_;
};

TEST_F(BadRequests, ProtocolErrorsGetTheirHttpAnswers)
{
    const std::string good = body_for(enum_names(kFixtureNs, "Fix_Widget"));
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
        "\"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\"><!ENTITY lol3 "
        "\"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>"
        "<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"1\" PROTOCOLVERSION=\"1.0\">"
        "<SIMPLEREQ>&lol3;</SIMPLEREQ></MESSAGE></CIM>";
    std::string multi = good;
    multi.replace(multi.find("SIMPLEREQ"), 9, "MULTIREQ");
    multi.replace(multi.rfind("SIMPLEREQ"), 9, "MULTIREQ");
    std::string cim3 = good;
    cim3.replace(cim3.find("CIMVERSION=\"2.0\""), 16, "CIMVERSION=\"3.0\"");
    // The largest body this server takes, made of attributes on one element: refused before
    // libxml2 reads it (which takes seconds per 10,000 attributes).
    std::string attributes = good;
    {
        std::string many;
        for (int i = 0; many.size() < (1u << 20) - good.size() - 32; ++i)
            many += " at" + std::to_string(i) + "=\"\"";
        const std::string call = "<IMETHODCALL NAME=\"EnumerateInstanceNames\"";
        attributes.insert(attributes.find(call) + call.size(), many);
    }
    struct {
        const char *what;
        std::string raw;
        int status;
        std::string cim_error;
    } const cases[] = {
        {"malformed XML", request("<CIM><MESSAGE></CIM>"), 400, "request-not-well-formed"},
        {"unescaped &",
         request(good.substr(0, good.size() - 30) + "a & b" + good.substr(good.size() - 30)), 400,
         "request-not-well-formed"},
        {"not UTF-8 text", request(std::string("\xff\xfe<CIM/>")), 400, "request-not-well-formed"},
        {"bytes not of the declared encoding",
         request(
             std::string("<?xml version=\"1.0\" encoding=\"EUC-JP\"?>\n<CIM>\x8f\xff\xff</CIM>")),
         400, "request-not-well-formed"},
        {"billion laughs", request(laughs), 400, "request-not-valid"},
        {"billion laughs in UTF-16", request([&] {
             std::string u16 = "\xff\xfe";
             for (char ch : laughs)
                 u16 += std::string{ch, '\0'};
             return u16;
         }()),
         400, "request-not-valid"},
        {"a megabyte of attributes", request(attributes), 400, "request-not-valid"},
        {"no CIM envelope", request("<?xml version=\"1.0\"?><HTML/>"), 400, "request-not-valid"},
        {"multiple requests", request(multi), 501, "multiple-requests-unsupported"},
        {"CIM version 3", request(cim3), 501, "unsupported-cim-version"},
        {"CIMMethod mismatch", request(good, "GetInstance"), 400, "header-mismatch"},
        {"CIMObject mismatch", request(good, "EnumerateInstanceNames", "root%2Fcimv2"), 400,
         "header-mismatch"},
        {"no CIMMethod", request(good, ""), 400, "header-mismatch"},
        {"CIMOperation missing",
         "POST /cimom HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(good.size()) +
             "\r\n\r\n" + good,
         400, "unsupported-operation"},
        {"protocol version 2",
         [&] {
             std::string r = request(good);
             r.replace(r.find("CIMProtocolVersion: 1.0"), 23, "CIMProtocolVersion: 2.0");
             return r;
         }(),
         501, "unsupported-protocol-version"},
        {"GET", "GET /cimom HTTP/1.1\r\nHost: h\r\n\r\n", 405, ""},
        {"header of 64 KiB",
         "POST /cimom HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(65536, 'a') + "\r\n\r\n", 431,
         ""},
        {"M-POST", "M-POST /cimom HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", 501, ""},
        {"body of 100 MiB announced",
         "POST /cimom HTTP/1.1\r\nHost: h\r\nCIMOperation: MethodCall\r\nContent-Length: " +
             std::to_string(100u << 20) + "\r\n\r\n<CIM>",
         413, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Reply r = ask(c.raw);
        EXPECT_EQ(r.status, c.status) << r.headers << r.body;
        EXPECT_EQ(r.header("CIMError"), c.cim_error) << r.headers;
    }
    // The XML library's own complaints (an encoding error, say) never reach the log: a client
    // would fill it at will.
    EXPECT_EQ(server_->log().find("error :"), std::string::npos) << server_->log();
    // 100 MiB actually sent without a length (chunked) is cut off past the limit.
    {
        Conn c(addr_, 5988);
        ASSERT_TRUE(c.send_all("POST /cimom HTTP/1.1\r\nHost: h\r\nCIMOperation: MethodCall\r\n"
                               "Transfer-Encoding: chunked\r\n\r\n"));
        std::string chunk = "100000\r\n" + std::string(0x100000, 'x') + "\r\n";
        bool cut = false;
        for (int i = 0; i < 100 && !cut; ++i)
            cut = !c.send_all(chunk);
        EXPECT_TRUE(cut || c.closed_within(5000));
    }
    expect_alive();
}

// Framing two parsers could read apart is refused and the connection closed, so that what
// follows in the body is never taken as a request of its own.
TEST_F(BadRequests, AmbiguousFramingIsRefusedAndTheConnectionClosed)
{
    const std::string good = request(body_for(enum_names(kFixtureNs, "Fix_Widget")));
    const std::string head = good.substr(0, good.find("Content-Length:"));
    const std::string body = good.substr(good.find("\r\n\r\n") + 4);
    auto chunked = [](const std::string &b) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx", b.size());
        return std::string(size) + "\r\n" + b + "\r\n0\r\n\r\n";
    };
    struct {
        const char *what;
        std::string raw;
    } const cases[] = {
        {"two lengths", head + "Content-Length: " + std::to_string(body.size()) +
                            "\r\nContent-Length: 5\r\n\r\n" + body},
        {"length and chunked",
         head + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(body) + good},
        {"chunked and length", head + "Transfer-Encoding: chunked\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body},
        {"a length not a number", head + "Content-Length: 0x10\r\n\r\n" + body},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        Conn c(addr_, 5988);
        ASSERT_TRUE(c.send_all(k.raw));
        Reply r = c.read_reply();
        EXPECT_EQ(r.status, 400) << r.headers << r.body;
        EXPECT_TRUE(c.closed_within(3000)) << "a second answer could follow";
    }
    // Chunked, the same body is taken; over the limit, it is answered 413 and closed.
    {
        Conn c(addr_, 5988);
        ASSERT_TRUE(c.send_all(head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(body)));
        EXPECT_EQ(c.read_reply().status, 200);
        std::string big = head + "Transfer-Encoding: chunked\r\n\r\n";
        for (int i = 0; i < 3; ++i)
            big += "80000\r\n" + std::string(0x80000, 'x') + "\r\n";
        ASSERT_TRUE(c.send_all(big + "0\r\n\r\n"));
        Reply r = c.read_reply();
        EXPECT_EQ(r.status, 413) << r.headers << r.body;
        EXPECT_TRUE(c.closed_within(3000));
    }
    expect_alive();
}

TEST_F(BadRequests, CimErrorsComeInAnOkAnswer)
{
    // Sends a call and returns the code of its ERROR element. A CIM error is still a successful
    // HTTP exchange, so the status has to be 200 even when the call fails.
    auto cim_error = [&](const std::string &body, const std::string &method,
                         const std::string &object) {
        Reply r = ask(request(body_for(body), method, object));
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.header("CIMOperation"), "MethodResponse");
        // 13 is the length of the text searched for, so the result is what stands between the
        // quotes: CODE="7" gives "7". Without an error the whole body is returned, and the failed
        // comparison shows it.
        size_t p = r.body.find("<ERROR CODE=\"");
        return p == std::string::npos ? std::string("none: ") + r.body
                                      : r.body.substr(p + 13, r.body.find('"', p + 13) - p - 13);
    };
    // Names the widget W1 in the body, while obj names it in the CIMObject header, where %2F is
    // the slash and %3A the colon. The two must stay in step, or the server answers with a header
    // mismatch before it looks at the call.
    const std::string widget_path =
        "<LOCALINSTANCEPATH><LOCALNAMESPACEPATH>" + kFixtureNs +
        "</LOCALNAMESPACEPATH><INSTANCENAME CLASSNAME=\"Fix_Widget\"><KEYBINDING "
        "NAME=\"InstanceID\"><KEYVALUE VALUETYPE=\"string\">W1</KEYVALUE></KEYBINDING>"
        "</INSTANCENAME></LOCALINSTANCEPATH>";
    const std::string obj = "test%2Ffixture%3AFix_Widget.InstanceID=\"W1\"";
    // The codes are those of the CIM-XML standard: 7 not supported, 3 invalid namespace, 5 invalid
    // class, 17 method not found and 4 invalid parameter.
    EXPECT_EQ(cim_error("<IMETHODCALL NAME=\"Frobnicate\"><LOCALNAMESPACEPATH>" + kFixtureNs +
                            "</LOCALNAMESPACEPATH></IMETHODCALL>",
                        "Frobnicate", "test%2Ffixture"),
              "7");
    EXPECT_EQ(
        cim_error(enum_names("<NAMESPACE NAME=\"no\"/><NAMESPACE NAME=\"such\"/>", "Fix_Widget"),
                  "EnumerateInstanceNames", "no%2Fsuch"),
        "3");
    EXPECT_EQ(cim_error(enum_names(kFixtureNs, "Fix_Nothing"), "EnumerateInstanceNames",
                        "test%2Ffixture"),
              "5");
    EXPECT_EQ(cim_error("<METHODCALL NAME=\"Nope\">" + widget_path + "</METHODCALL>", "Nope", obj),
              "17");
    // Level is a uint8: text that is no such number is refused before the provider sees it.
    for (const char *level : {"300", "-1", "two", ""})
        EXPECT_EQ(cim_error("<METHODCALL NAME=\"Echo\">" + widget_path +
                                "<PARAMVALUE NAME=\"Level\"><VALUE>" + level +
                                "</VALUE></PARAMVALUE></METHODCALL>",
                            "Echo", obj),
                  "4")
            << level;
    // Values is given a reference here, though the good call below passes an array of plain
    // values, so the type is refused.
    EXPECT_EQ(
        cim_error("<METHODCALL NAME=\"Echo\">" + widget_path +
                      "<PARAMVALUE NAME=\"Values\"><VALUE.REFERENCE><INSTANCENAME "
                      "CLASSNAME=\"Fix_Widget\"/></VALUE.REFERENCE></PARAMVALUE></METHODCALL>",
                  "Echo", obj),
        "4");
    // Reply is one of the outputs that the good call below finds left out of its answer; passing
    // it in is refused as well.
    EXPECT_EQ(cim_error("<METHODCALL NAME=\"Echo\">" + widget_path +
                            "<PARAMVALUE NAME=\"Reply\"><VALUE>x</VALUE></PARAMVALUE></METHODCALL>",
                        "Echo", obj),
              "4");
    // The typed call itself works, with NULL outputs left out of the answer.
    Reply ok = ask(request(body_for("<METHODCALL NAME=\"Echo\">" + widget_path +
                                    "<PARAMVALUE NAME=\"Level\"><VALUE>2</VALUE></PARAMVALUE>"
                                    "<PARAMVALUE NAME=\"Values\"><VALUE.ARRAY><VALUE>4</VALUE>"
                                    "</VALUE.ARRAY></PARAMVALUE></METHODCALL>"),
                           "Echo", obj));
    EXPECT_EQ(ok.status, 200);
    // With Level 2 and the single value 4, the answer has to carry 2 as its return value and 6 as
    // Sum, each with its declared type.
    EXPECT_NE(ok.body.find("<RETURNVALUE PARAMTYPE=\"uint32\"><VALUE>2</VALUE></RETURNVALUE>"),
              std::string::npos)
        << ok.body;
    EXPECT_NE(ok.body.find("<PARAMVALUE NAME=\"Sum\" PARAMTYPE=\"sint64\"><VALUE>6</VALUE>"),
              std::string::npos)
        << ok.body;
    EXPECT_EQ(ok.body.find("NAME=\"Reply\""), std::string::npos) << ok.body;
    // Only elements that every client reads self-closed are written so.
    for (size_t p = ok.body.find("/>"); p != std::string::npos; p = ok.body.find("/>", p + 2)) {
        // Goes back from "/>" to the nearest "<" and cuts the name at the first space or slash, so
        // <NAMESPACE NAME="test"/> gives NAMESPACE.
        std::string element = ok.body.substr(ok.body.rfind('<', p) + 1);
        element = element.substr(0, element.find_first_of(" />"));
        EXPECT_TRUE(element == "NAMESPACE" || element == "CLASSNAME" || element == "ERROR")
            << element;
    }
}

TEST_F(BadRequests, KeepAliveAndConnectionClose)
{
    const std::string good = request(body_for(enum_names(kFixtureNs, "Fix_Widget")));
    Conn c(addr_, 5988);
    ASSERT_TRUE(c.ok());
    // Three requests on one connection show that the server keeps it open after an answer. Each
    // answer is read in full before the next request is sent.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(c.send_all(good));
        Reply r = c.read_reply();
        EXPECT_EQ(r.status, 200) << i;
    }
    std::string closing = good;
    // The header goes in right after the request line, the first place where a header may stand.
    closing.insert(closing.find("\r\n") + 2, "Connection: close\r\n");
    ASSERT_TRUE(c.send_all(closing));
    EXPECT_EQ(c.read_reply().status, 200);
    // The wait is longer than the idle timeout of 1 second, so this checks that the connection
    // ends, not how soon.
    EXPECT_TRUE(c.closed_within(3000));
}

TEST_F(BadRequests, StalledSlowAndIdleClientsAreCutOff)
{
    // Stalls half-way through the headers, then half-way through the body.
    Conn headers(addr_, 5988);
    ASSERT_TRUE(headers.send_all("POST /cimom HTTP/1.1\r\nHost: h\r\nCIMOp"));
    const std::string good = request(body_for(enum_names(kFixtureNs, "Fix_Widget")));
    Conn body(addr_, 5988);
    ASSERT_TRUE(body.send_all(good.substr(0, good.size() - 20)));
    // Sends a byte now and then, never quite idle, never done.
    Conn slow(addr_, 5988);
    ASSERT_TRUE(slow.send_all(good.substr(0, good.find("\r\n\r\n") + 4)));
    // And one that never finishes its headers, a header byte now and then.
    Conn slow_headers(addr_, 5988);
    ASSERT_TRUE(slow_headers.send_all("POST /cimom HTTP/1.1\r\nX-Slow: "));
    std::atomic<bool> slow_cut{false}, headers_cut{false};
    std::thread trickle([&] {
        for (size_t i = 0; i < 40 && !(slow_cut && headers_cut); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (!slow_cut && !slow.send_all("<"))
                slow_cut = true;
            if (!headers_cut && !slow_headers.send_all("a"))
                headers_cut = true;
        }
    });
    // Meanwhile others are served, from this address and another.
    expect_alive();
    expect_alive("127.0.0.1");
    EXPECT_TRUE(headers.closed_within(4000));
    EXPECT_TRUE(body.closed_within(4000));
    trickle.join();
    EXPECT_TRUE(slow_cut.load() || slow.closed_within(2000)) << "a trickling client was not cut";
    EXPECT_TRUE(headers_cut.load() || slow_headers.closed_within(2000))
        << "trickling headers were not cut";
    expect_alive();
}

// Each connection has a thread of its own. Under ThreadSanitizer a thousand of them are slow
// enough to start and to run on a small machine that a real client waits past the limits these
// tests hold the server to; the normal and AddressSanitizer builds check them.
#if defined(__SANITIZE_THREAD__)
#define SKIP_A_THOUSAND_THREADS_UNDER_TSAN() \
    GTEST_SKIP() << "a thousand connection threads under ThreadSanitizer"
#else
#define SKIP_A_THOUSAND_THREADS_UNDER_TSAN() (void)0
#endif

TEST_F(BadRequests, AThousandIdleConnections)
{
    SKIP_A_THOUSAND_THREADS_UNDER_TSAN();
    std::vector<std::unique_ptr<Conn>> idle;
    for (int i = 0; i < 1000; ++i) {
        idle.push_back(std::make_unique<Conn>(addr_, 5988, "127.0.0.2"));
        ASSERT_TRUE(idle.back()->ok() || i > 0) << i;
    }
    // Another client is served while they hold their places (the per-address limit keeps
    // room for others) ...
    expect_alive("127.0.0.1");
    // ... and every idle one is refused or cut off within the idle time.
    int closed = 0;
    for (auto &c : idle)
        closed += c->ok() ? c->closed_within(5000) : 1;
    EXPECT_EQ(closed, 1000);
    expect_alive();
}

// With the shipped limits (30 s idle, 60 s a request), slow and idle clients filling every
// place give way to a new one.
TEST_F(BadRequests, SlowAndIdleCrowdsLeaveRoomForARealClient)
{
    SKIP_A_THOUSAND_THREADS_UNDER_TSAN();
    server_.reset();
    server_ = std::make_unique<Server>(
        dir_, std::vector<std::string>{"--no-defaults", "--mof", kFixture + "/cimhost_fixture.mof",
                                       "--reg", kFixture + "/cimhost_fixture.reg", "--provider-dir",
                                       FW_BUILD_DIR "/lib", "--root", (dir_ / "root").string(),
                                       "--listen", addr_ + ":5988", "--no-auth"});
    ASSERT_TRUE(server_->ready()) << server_->log();
    std::vector<std::unique_ptr<Conn>> crowd;
    // 520 slow headers from eight addresses.
    for (int i = 0; i < 520; ++i) {
        crowd.push_back(
            std::make_unique<Conn>(addr_, 5988, "127.0.8." + std::to_string(i % 8 + 1)));
        if (crowd.back()->ok())
            crowd.back()->send_all("POST /cimom HTTP/1.1\r\nX-Slow: a");
    }
    expect_alive("127.0.0.1");
    // Then a thousand idle ones from as many more.
    for (int i = 0; i < 1000; ++i)
        crowd.push_back(
            std::make_unique<Conn>(addr_, 5988, "127.0.7." + std::to_string(i % 250 + 1)));
    expect_alive("127.0.0.1");
    EXPECT_NE(server_->log().find("closed the oldest waiting connection"), std::string::npos)
        << server_->log();
}

// Calls to a class whose provider waits hold one worker of four; the others go on. A call
// whose client left is not made, and SIGTERM waits for a running call only --stop-timeout.
TEST_F(BadRequests, CallsThatWaitHoldAFewWorkersAndAreNotWaitedForLong)
{
    server_.reset();
    server_ = std::make_unique<Server>(
        dir_,
        std::vector<std::string>{"--no-defaults", "--mof", kFixture + "/cimhost_fixture.mof",
                                 "--reg", kFixture + "/cimhost_fixture.reg", "--provider-dir",
                                 FW_BUILD_DIR "/lib", "--root", (dir_ / "root").string(),
                                 "--listen", addr_ + ":5988", "--no-auth", "--workers", "4",
                                 "--workers-per-class", "1", "--stop-timeout", "1"},
        std::vector<std::string>{"CIMHOST_FIXTURE_LOG=" + fixture_log_,
                                 "CIMHOST_FIXTURE_GADGET_WAIT_MS=3000"});
    ASSERT_TRUE(server_->ready()) << server_->log();
    const std::string get_gadget = request(
        body_for("<IMETHODCALL NAME=\"GetInstance\"><LOCALNAMESPACEPATH>" + kFixtureNs +
                 "</LOCALNAMESPACEPATH><IPARAMVALUE NAME=\"InstanceName\"><INSTANCENAME "
                 "CLASSNAME=\"Fix_Gadget\"><KEYBINDING NAME=\"InstanceID\"><KEYVALUE "
                 "VALUETYPE=\"string\">G1</KEYVALUE></KEYBINDING></INSTANCENAME></IPARAMVALUE>"
                 "</IMETHODCALL>"),
        "GetInstance");
    auto started = [&] {
        size_t n = 0;
        for (const auto &l : lines_of(slurp(fixture_log_)))
            n += l == "get gadget G1";
        return n;
    };
    auto wait_started = [&](size_t n) {
        for (int i = 0; i < 200 && started() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return started();
    };
    {
        std::vector<std::unique_ptr<Conn>> waiting;
        for (int i = 0; i < 4; ++i) {
            waiting.push_back(std::make_unique<Conn>(addr_, 5988));
            ASSERT_TRUE(waiting.back()->send_all(get_gadget));
        }
        ASSERT_EQ(wait_started(1), 1u);
        expect_alive();
        EXPECT_EQ(started(), 1u) << "more than one worker on the waiting class";
    } // every gadget client leaves
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(started(), 1u) << "calls of clients that went away were made";
    EXPECT_NE(server_->log().find("went away before its GetInstance began: not run"),
              std::string::npos)
        << server_->log();
    // A call that is running when SIGTERM comes is waited for one second, not three.
    Conn last(addr_, 5988);
    ASSERT_TRUE(last.send_all(get_gadget));
    ASSERT_EQ(wait_started(2), 2u);
    EXPECT_EQ(server_->stop(), 1) << server_->log();
    EXPECT_NE(server_->log().find("stop-timeout of 1 s reached"), std::string::npos)
        << server_->log();
    server_.reset();
}

TEST_F(BadRequests, ConcurrentClientsGetTheSameAnswersAndSigtermCleansUp)
{
    // Gadgets and associations make up-calls into other providers on the worker threads.
    const std::string gadgets = request(
        body_for(
            "<IMETHODCALL NAME=\"EnumerateInstances\"><LOCALNAMESPACEPATH>" + kFixtureNs +
            "</LOCALNAMESPACEPATH><IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"Fix_Gadget\"/>"
            "</IPARAMVALUE></IMETHODCALL>"),
        "EnumerateInstances");
    // Asks for what is associated with the widget W1, which brings in the association provider as
    // well.
    const std::string assoc = request(
        body_for("<IMETHODCALL NAME=\"Associators\"><LOCALNAMESPACEPATH>" + kFixtureNs +
                 "</LOCALNAMESPACEPATH><IPARAMVALUE NAME=\"ObjectName\"><INSTANCENAME "
                 "CLASSNAME=\"Fix_Widget\"><KEYBINDING NAME=\"InstanceID\"><KEYVALUE "
                 "VALUETYPE=\"string\">W1</KEYVALUE></KEYBINDING></INSTANCENAME></IPARAMVALUE>"
                 "</IMETHODCALL>"),
        "Associators");
    // The reference answers are taken one at a time before any other client runs.
    const std::string first_g = ask(gadgets).body, first_a = ask(assoc).body;
    // Checks that the references hold real data; otherwise the comparison below could pass with
    // the same error in every answer.
    ASSERT_NE(first_g.find("WidgetCount"), std::string::npos) << first_g;
    ASSERT_NE(first_a.find("VALUE.OBJECTWITHPATH"), std::string::npos) << first_a;
    // The threads only count what went wrong, and the check is made once after they have all been
    // joined.
    std::atomic<int> bad{0};
    std::vector<std::thread> clients;
    // 16 clients send 30 requests each, 480 in all. The parity of t + i makes neighbouring clients
    // start with different calls and each client alternate, so both kinds are likely to be in work
    // at the same time.
    for (int t = 0; t < 16; ++t)
        clients.emplace_back([&, t] {
            // Each client keeps one connection for all its requests, so the answers also have to
            // come back on the right connection.
            Conn c(addr_, 5988);
            for (int i = 0; i < 30; ++i) {
                const bool g = (t + i) % 2 == 0;
                if (!c.send_all(g ? gadgets : assoc)) {
                    ++bad;
                    // Once a send has failed the connection is of no more use, so the client stops
                    // after counting one failure.
                    return;
                }
                Reply r = c.read_reply();
                if (r.status != 200 || r.body != (g ? first_g : first_a))
                    ++bad;
            }
        });
    for (auto &c : clients)
        c.join();
    EXPECT_EQ(bad.load(), 0);

    // The server is stopped before its logs are read, because the cleanup lines are looked for as
    // part of its shutdown. TearDown calls stop() again and also expects 0, so a second call has
    // to be harmless.
    EXPECT_EQ(server_->stop(), 0) << server_->log();
    const std::string log = slurp(fixture_log_);
    // One line for each provider the requests used: each must have had its cleanup call, with
    // terminating=0.
    for (const char *line : {"cleanup instance FixtureGadget terminating=0",
                             "cleanup instance FixtureWidget terminating=0",
                             "cleanup association FixtureAssoc terminating=0"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
    EXPECT_NE(server_->log().find("SIGTERM: stopping"), std::string::npos);
}

std::string basic(const std::string &plain)
{
    static const char *abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < plain.size(); i += 3) {
        unsigned v = 0;
        for (size_t k = 0; k < 3; ++k)
            v = v << 8 | (i + k < plain.size() ? static_cast<unsigned char>(plain[i + k]) : 0);
        const size_t have = std::min<size_t>(3, plain.size() - i);
        for (size_t k = 0; k < 4; ++k)
            out += k <= have ? abc[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return "Authorization: Basic " + out + "\r\n";
}

class Logins : public BadRequests {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/cimxml-logins-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directories(dir_ / "root");
        Outcome p = run({tool_path, "passwd", (dir_ / "passwd").string(), "admin"}, {},
                        std::chrono::seconds(30), "right\n");
        ASSERT_EQ(p.code, 0) << p.err;
        addr_ = test_address();
        server_ = std::make_unique<Server>(
            dir_, std::vector<std::string>{
                      "--no-defaults", "--mof", kFixture + "/cimhost_fixture.mof", "--reg",
                      kFixture + "/cimhost_fixture.reg", "--provider-dir", FW_BUILD_DIR "/lib",
                      "--root", (dir_ / "root").string(), "--listen", addr_ + ":5988", "--passwd",
                      (dir_ / "passwd").string()});
        ASSERT_TRUE(server_->ready()) << server_->log();
    }
    std::string good(const std::string &login)
    {
        return request(body_for(enum_names(kFixtureNs, "Fix_Widget")), "EnumerateInstanceNames",
                       "test%2Ffixture", basic(login));
    }
};

TEST_F(Logins, AKeepAliveClientLogsInOnceAndOddCredentialsAreRefused)
{
    Conn c(addr_, 5988);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(c.send_all(good("admin:right")));
        ASSERT_EQ(c.read_reply().status, 200) << i;
    }
    struct {
        const char *what;
        std::string raw;
    } const cases[] = {
        {"a NUL after the password", good(std::string("admin:right\0", 12))},
        {"the password's prefix", good("admin:righ")},
        {"no password", good("admin")},
        {"no credentials", request(body_for(enum_names(kFixtureNs, "Fix_Widget")))},
        {"a forged log line as user",
         good("x\n2027-01-01T00:00:00Z cimhost: authentication succeeded for admin:pw")},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        Reply r = ask(k.raw);
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.header("WWW-Authenticate"), "Basic realm=\"cimhost\"");
    }
    EXPECT_EQ(ask(good("admin:right")).status, 200);
    const std::string log = server_->log();
    EXPECT_NE(log.find("authentication failed for user 'admin' from 127.0.0.1: a NUL byte in "
                       "the credentials"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("for user 'x\\n2027-01-01T00' from"), std::string::npos) << log;
    for (const auto &line : lines_of(log))
        EXPECT_EQ(line.find("authentication succeeded"), std::string::npos) << line;
}

TEST_F(Logins, AFloodOfFailuresIsLoggedInFewLinesWithItsCount)
{
    // Sixty wrong logins from twelve addresses, five each (below any one's delay).
    std::vector<std::thread> clients;
    std::atomic<int> refused{0};
    for (int a = 0; a < 12; ++a)
        clients.emplace_back([&, a] {
            const std::string from = "127.0.9." + std::to_string(a + 1);
            for (int i = 0; i < 5; ++i) {
                Conn c(addr_, 5988, from);
                if (!c.send_all(good("admin:wrong" + std::to_string(i))))
                    return;
                refused += c.read_reply().status == 401;
            }
        });
    for (auto &t : clients)
        t.join();
    EXPECT_EQ(refused.load(), 60);
    EXPECT_EQ(ask(good("admin:right")).status, 200);
    // The count of the lines held back comes with the next line, or within a period.
    std::string log;
    for (int i = 0; i < 120; ++i) {
        log = server_->log();
        if (log.find("further failed logins were not logged") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    size_t lines = 0;
    unsigned long counted = 0;
    for (const auto &line : lines_of(log)) {
        lines += line.find("authentication failed") != std::string::npos;
        size_t p = line.find("cimhost: ");
        if (line.find("further failed logins") != std::string::npos)
            counted += std::stoul(line.substr(p + 9));
    }
    EXPECT_EQ(lines, 20u) << log;
    EXPECT_EQ(lines + counted, 60u) << log;
}

} // namespace

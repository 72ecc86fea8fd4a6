// The real wbemcli against `cimhost serve` with the host's fixture providers: every operation
// the client has, with each association filter, checked line by line against what the
// in-process tool prints for the same request (wbemcli's missing ':' in references put back),
// and against literal expectations where the form itself is the point.
#include "wbemcli_env.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace wbemtest;

namespace {

// FW_SOURCE_DIR has to expand to a string literal, because it is joined to the path by literal
// concatenation. Keeping the result a std::string lets SetUp append file names with +.
const std::string kFixture = FW_SOURCE_DIR "/tests/fixtures/cimhost_fixture";

class WbemcliFixture : public ::testing::Test {
protected:
    // A failed ASSERT here returns at once and skips the test body, but TearDown still runs,
    // possibly before server_ was created.
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array,
        // and dir_ may be set only after the call.
        char tmpl[] = "/tmp/wbemcli-fixture-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directories(dir_ / "root");
        addr_ = test_address();
        prefix_ = addr_ + ":5988";
        files_ = {"--no-defaults",
                  "--mof",
                  kFixture + "/cimhost_fixture.mof",
                  "--reg",
                  kFixture + "/cimhost_fixture.reg",
                  "--provider-dir",
                  FW_BUILD_DIR "/lib",
                  "--root",
                  (dir_ / "root").string()};
        // The listening options go into a copy. files_ must stay free of them, since tool() passes
        // it on to a process that runs a single operation and exits.
        std::vector<std::string> args = files_;
        args.insert(args.end(), {"--listen", prefix_, "--no-auth"});
        server_ = std::make_unique<Server>(dir_, args);
        ASSERT_TRUE(server_->ready()) << server_->log();
    }
    void TearDown() override
    {
        // server_ is null when SetUp stopped early.
        if (server_) {
            EXPECT_EQ(server_->stop(), 0) << server_->log();
            // HasFailure also counts the check of the exit code just above, so a server that stops
            // badly gets its log printed even if the test body passed.
            if (HasFailure())
                std::fprintf(stderr, "server log:\n%s\n", server_->log().c_str());
        }
        // The error_code overload reports a failed removal through ec instead of throwing, so
        // leftovers do not turn into a test failure.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string url(const std::string &rest) const { return "http://" + prefix_ + "/" + rest; }

    Outcome wbemcli(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = {wbemcli_path};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }
    Outcome tool(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = {tool_path};
        argv.insert(argv.end(), files_.begin(), files_.end());
        argv.insert(argv.end(), {"--provider-log", (dir_ / "provider.log").string()});
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }

    fs::path dir_;
    std::string addr_, prefix_;
    std::vector<std::string> files_;
    std::unique_ptr<Server> server_;
};

// One client command: wbemcli's exit and output, the tool's the same (errors: exit 1 vs 16).
struct Case {
    // Only an argument that begins with "@" is filled in; options, property lists and method
    // arguments pass unchanged.
    std::vector<std::string> args; // "@" is replaced by the server's URL prefix
    int wbemcli_code;
    // Empty means that no literal is compared, not that the output must be empty; the two programs
    // are still compared with each other.
    std::string out; // literal expectation of the tool's form ("@" = host:port); empty: none
};

TEST_F(WbemcliFixture, EveryOperationPrintsWhatTheToolPrints)
{
    const std::string W1 = "@/test/fixture:Fix_Widget.InstanceID=\"W1\"";
    const std::string G1 = "@/test/fixture:Fix_Gadget.InstanceID=\"G1\"";
    const std::string G2 = "@/test/fixture:Fix_Gadget.InstanceID=\"G2\"";
    const std::string W2 = "@/test/fixture:Fix_Widget.InstanceID=\"W2\"";
    // The key values are whole references themselves, so this string holds three "@", and all of
    // them have to be replaced.
    const std::string link_w1g1 =
        "@/test/fixture:Fix_WidgetGadget.Antecedent=" + W1 + ",Dependent=" + G1;
    const Case cases[] = {
        {{"ein", "@/test/fixture:Fix_Widget"}, 0, W1 + "\n" + W2 + "\n"},
        {{"ein", "@/test/fixture:Fix_Element"}, 0, ""},
        {{"ei", "@/test/fixture:Fix_Widget"},
         0,
         W1 +
             " InstanceID=\"W1\",Count=1,Enabled=TRUE,Tags=\"red\",\"blue\","
             "Created=20200102030405.000000+000\n" +
             W2 +
             " InstanceID=\"W2\",Count=2,Enabled=FALSE,Tags=,Created=20200102030405.000000+000\n"},
        {{"-nl", "ei", "@/test/fixture:Fix_Gadget"}, 0, ""},
        {{"-t", "ei", "@/test/fixture:Fix_Widget", "InstanceID,Tags"}, 0, ""},
        {{"gi", "@/test/fixture:Fix_Widget.InstanceID=\"W1\"", "Count,tags"},
         0,
         W1 + " Count=1,Tags=\"red\",\"blue\"\n"},
        {{"gi", "@/test/fixture:Fix_Widget.InstanceID=\"W9\""}, 16, ""},
        {{"di", "@/test/fixture:Fix_Widget.InstanceID=\"W1\""}, 16, ""},
        {{"ai", W1}, 0, ""},
        {{"ai", "-ac", "Fix_Dependency", W1, "WidgetCount"},
         0,
         G1 + " WidgetCount=2\n" + G2 + " WidgetCount=2\n"},
        {{"ai", "-arc", "Fix_Widget", G2}, 0, ""},
        {{"ai", "-ar", "Dependent", G2}, 0, ""},
        {{"ai", "-arr", "Dependent", W2}, 0, ""},
        {{"ain", G2}, 0, W1 + "\n" + W2 + "\n"},
        {{"ain", "-ac", "Fix_Widget", W1}, 0, ""},
        {{"ain", "-arc", "Fix_Gadget", W1}, 0, G1 + "\n" + G2 + "\n"},
        {{"ain", "-ar", "Antecedent", G2}, 0, ""},
        {{"ain", "-arr", "Antecedent", G1}, 0, W1 + "\n"},
        {{"ri", G1}, 0, link_w1g1 + " Antecedent=" + W1 + ",Dependent=" + G1 + "\n"},
        {{"-t", "-nl", "ri", "-arc", "Fix_Dependency", G1}, 0, ""},
        {{"ri", "-ar", "Antecedent", G1}, 0, ""},
        {{"rin", W2}, 0, ""},
        {{"rin", "-arc", "Fix_WidgetGadget", G1}, 0, link_w1g1 + "\n"},
        {{"-dr", "rin", "-ar", "Dependent", G1}, 0, ""},
        {{"gc", "@/test/fixture:Fix_Widget"}, 0, ""},
        {{"-t", "gc", "@/test/fixture:Fix_WidgetGadget"},
         0,
         "@/test/fixture:Fix_WidgetGadget Antecedent&#=,Dependent&#=\n"},
        {{"ec", "@/test/fixture:Fix_Element"}, 0, ""},
        {{"ecn", "@/test/fixture:Fix_Element"},
         0,
         "@/test/fixture:Fix_Widget\n@/test/fixture:Fix_Gadget\n@/test/fixture:Fix_Null\n"
         "@/test/fixture:Fix_BadStatus\n@/test/fixture:Fix_NoFactory\n@/test/"
         "fixture:Fix_NoLibrary\n"
         "@/test/fixture:Fix_Sparse\n"},
        {{"cm", W1, "Echo.Text=a b,Level=7,Values=1,2,Flag=true"},
         0,
         W1 +
             " Echo: 4, Reply (string): echo:a b, Doubled (uint16): 2,4, Sum (sint64): 1010, "
             "Self (reference): " +
             W1 + "\n"},
        {{"-nl", "cm", W1, "Echo.When=20200102030405.000000+000,Peer=Fix_Widget.InstanceID=\"W2\""},
         0,
         ""},
        {{"cm", W1, "Fail"}, 16, ""},
        {{"cm", W1, "CountGadgets"}, 0, W1 + " CountGadgets: 2\n"},
    };
    // Replaces every "@" in s. The search resumes behind the inserted text, so a replacement that
    // itself held an "@" could not make the loop run forever.
    auto fill = [&](std::string s, const std::string &with) {
        for (size_t p = s.find('@'); p != std::string::npos; p = s.find('@', p + with.size()))
            s.replace(p, 1, with);
        return s;
    };
    for (const Case &c : cases) {
        std::vector<std::string> wargs, targs;
        std::string shown;
        for (const auto &a : c.args) {
            shown += a + " ";
            const bool at = !a.empty() && a[0] == '@';
            wargs.push_back(at ? fill(a, "http://" + prefix_) : a);
            targs.push_back(at ? fill(a, "http://" + prefix_) : a);
        }
        // Names the command in every failure reported up to the end of this iteration; without it
        // the rows could not be told apart.
        SCOPED_TRACE(shown);
        Outcome w = wbemcli(wargs);
        Outcome t = tool(targs);
        EXPECT_EQ(w.code, c.wbemcli_code) << w.out << w.err;
        EXPECT_EQ(t.code, c.wbemcli_code == 0 ? 0 : 1) << t.out << t.err;
        // Only the client's output is converted. The tool's stays as printed, so the literal below
        // is checked against the tool and holds for wbemcli through this equality.
        EXPECT_EQ(as_tool_prints(w.out, prefix_, {"test/fixture"}), t.out);
        if (c.wbemcli_code != 0) {
            EXPECT_EQ(as_tool_prints(w.err, prefix_, {"test/fixture"}), t.err);
            // rfind with position 0 is a prefix test. "Cim: (" shows that the failure came back as
            // a CIM error with a code, while an HTTP failure prints "Http Exception" there.
            EXPECT_EQ(w.err.rfind("*\n* wbemcli: Cim: (", 0), 0u) << w.err;
        }
        if (!c.out.empty()) {
            EXPECT_EQ(t.out, fill(c.out, prefix_));
        }
    }
}

// wbemcli does no XML escaping: a text with '&', '<' or '>' arrives as malformed XML. The
// server answers such a body as not well-formed (400) instead of guessing what was meant, so
// the client reports an HTTP error; the in-process tool has no XML and takes the text.
TEST_F(WbemcliFixture, UnescapedMarkupFromTheClientIsRefusedAsNotWellFormed)
{
    const std::string W1 = url("test/fixture:Fix_Widget.InstanceID=\"W1\"");
    Outcome w = wbemcli({"cm", W1, "Echo.Text=a&b <c>"});
    EXPECT_EQ(w.code, 16);
    EXPECT_EQ(w.out, "");
    EXPECT_EQ(w.err, "*\n* wbemcli: Http Exception: HTTP response code said error\n*\n");
    // The client's message gives no reason, so the log is what ties the refusal to the malformed
    // body.
    EXPECT_NE(server_->log().find("request-not-well-formed"), std::string::npos) << server_->log();
    Outcome t = tool({"cm", W1, "Echo.Text=a&b <c>"});
    EXPECT_EQ(t.code, 0) << t.err;
    // The comma after the text proves that the reply ends there, with nothing cut off or added.
    EXPECT_NE(t.out.find("Reply (string): echo:a&b <c>,"), std::string::npos) << t.out;
    // Escaped by a client that does escape, the same text goes through the server.
    Outcome ok = wbemcli({"cm", W1, "Echo.Text=a&amp;b &lt;c&gt;"});
    EXPECT_EQ(ok.code, 0) << ok.err;
    // The reply shows the plain characters, so the entities were decoded on the way and not echoed
    // as sent.
    EXPECT_NE(ok.out.find("Reply (string): echo:a&b <c>,"), std::string::npos) << ok.out;
}

TEST_F(WbemcliFixture, FiltersAreRefusedWhereTheClientRefusesThem)
{
    const std::string G1 = url("test/fixture:Fix_Gadget.InstanceID=\"G1\"");
    // Each row gives an operation an association filter it does not take. The table in the first
    // test has ri and rin accepting -ar and -arc, so here they get -ac and -arr.
    const std::vector<std::vector<std::string>> refused = {
        {"ri", "-ac", "Fix_Dependency", G1},
        {"rin", "-arr", "Antecedent", G1},
        {"ei", "-arc", "Fix_Widget", url("test/fixture:Fix_Widget")},
        {"gi", "-ar", "Antecedent", G1},
    };
    for (const auto &args : refused) {
        Outcome w = wbemcli(args);
        Outcome t = tool(args);
        EXPECT_EQ(w.code, 16) << args[0] << " " << args[1];
        EXPECT_NE(w.err.find("Invalid command invocation"), std::string::npos) << w.err;
        // Exit 2 sets a wrong invocation apart from an operation that failed, for which the tool
        // exits with 1.
        EXPECT_EQ(t.code, 2) << args[0] << " " << args[1];
        EXPECT_NE(t.err.find("invalid command invocation"), std::string::npos) << t.err;
    }
    // Nothing reached the server.
    EXPECT_EQ(server_->log().find("bad request"), std::string::npos);
}

TEST_F(WbemcliFixture, ErrorsOfTheServerReachTheClientAsCimErrors)
{
    // err is the complete second line of the client's error output. The same unknown class gives
    // code 5 when its instances are listed and code 6 when the class itself is fetched.
    struct {
        std::vector<std::string> args;
        std::string err;
    } const cases[] = {
        {{"ein", url("no/such:Fix_Widget")},
         "* wbemcli: Cim: (3) CIM_ERR_INVALID_NAMESPACE: namespace no/such is not served"},
        {{"ein", url("test/fixture:Fix_Nothing")},
         "* wbemcli: Cim: (5) CIM_ERR_INVALID_CLASS: class Fix_Nothing is not known"},
        {{"gc", url("test/fixture:Fix_Nothing")},
         "* wbemcli: Cim: (6) CIM_ERR_NOT_FOUND: class Fix_Nothing is not known"},
        {{"cm", url("test/fixture:Fix_Widget.InstanceID=\"W1\""), "NoSuchMethod"},
         "* wbemcli: Cim: (17) CIM_ERR_METHOD_NOT_FOUND: class Fix_Widget has no method "
         "NoSuchMethod"},
        {{"gp", url("test/fixture:Fix_Widget.InstanceID=\"W1\""), "Nope"},
         "* wbemcli: Cim: (12) CIM_ERR_NO_SUCH_PROPERTY: class Fix_Widget has no property Nope"},
        {{"ci", url("test/fixture:Fix_Widget.InstanceID=\"W3\""), "Count=3"},
         "* wbemcli: Cim: (7) CIM_ERR_NOT_SUPPORTED: operation CreateInstance is not supported"},
    };
    for (const auto &c : cases) {
        Outcome w = wbemcli(c.args);
        // The exit code is 16 whatever the CIM code, so only the text tells these errors apart.
        EXPECT_EQ(w.code, 16) << c.args[0];
        // The message stands between two lines holding "*", hence index 1. With fewer lines the
        // empty string is compared instead, which fails the check without reading past the end.
        EXPECT_EQ(lines_of(w.err).size() > 1 ? lines_of(w.err)[1] : "", c.err) << w.err;
    }
    // GetProperty of a property the class has.
    Outcome gp = wbemcli({"gp", url("test/fixture:Fix_Widget.InstanceID=\"W2\""), "Count"});
    EXPECT_EQ(gp.code, 0) << gp.err;
    // gp prints the bare value with no reference before it; 2 is the Count that the ei row of the
    // first test lists for W2.
    EXPECT_EQ(gp.out, "2\n");
}

} // namespace

// The server's pieces alone: the request reader, the response writer and the password file.
#include "cimxml_request.h"
#include "cimxml_writer.h"
#include "password_file.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace cimhost;
using namespace cimhost::cimxml;

namespace {

// Wraps one call in a complete message. The id 4711 and both version attributes matter to the
// tests: one reads the id back, another finds the version texts and replaces them.
std::string body(const std::string &call)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<CIM CIMVERSION=\"2.0\" "
           "DTDVERSION=\"2.0\"><MESSAGE ID=\"4711\" PROTOCOLVERSION=\"1.0\"><SIMPLEREQ>" +
           call + "</SIMPLEREQ></MESSAGE></CIM>";
}

// The two NAMESPACE elements are read back as one string joined with a slash, "zyl/cimv2".
const std::string kNs =
    "<LOCALNAMESPACEPATH><NAMESPACE NAME=\"zyl\"/><NAMESPACE NAME=\"cimv2\"/></LOCALNAMESPACEPATH>";

// Builds a key that refers to an object whose key refers to another, and so on. The innermost
// instance is always there, so depth 2 gives three nested INSTANCENAME elements. inner_key is
// inserted as it is, without escaping.
std::string ref_to(const std::string &inner_key, int depth)
{
    std::string inst = "<INSTANCENAME CLASSNAME=\"A\"><KEYBINDING NAME=\"K\"><KEYVALUE "
                       "VALUETYPE=\"string\">" +
                       inner_key + "</KEYVALUE></KEYBINDING></INSTANCENAME>";
    for (int i = 0; i < depth; ++i)
        inst = "<INSTANCENAME CLASSNAME=\"A\"><KEYBINDING NAME=\"R\"><VALUE.REFERENCE>" + inst +
               "</VALUE.REFERENCE></KEYBINDING></INSTANCENAME>";
    return inst;
}

TEST(CimxmlRequest, IntrinsicCallWithKeysReferencesAndArrays)
{
    // One call covers an array with a null and an empty element, a numeric key with a type, and a
    // reference key with its own host and namespace.
    ParseResult r = parse_request(body(
        "<IMETHODCALL NAME=\"GetInstance\">" + kNs +
        "<IPARAMVALUE NAME=\"PropertyList\"><VALUE.ARRAY><VALUE>A &amp; B</VALUE><VALUE.NULL/>"
        "<VALUE></VALUE></VALUE.ARRAY></IPARAMVALUE>"
        "<IPARAMVALUE NAME=\"InstanceName\"><INSTANCENAME CLASSNAME=\"L\"><KEYBINDING NAME=\"N\">"
        "<KEYVALUE VALUETYPE=\"numeric\" TYPE=\"uint16\">7</KEYVALUE></KEYBINDING>"
        "<KEYBINDING NAME=\"Ref\"><VALUE.REFERENCE><INSTANCEPATH><NAMESPACEPATH><HOST>h:1</HOST>"
        "<LOCALNAMESPACEPATH><NAMESPACE NAME=\"o\"/></LOCALNAMESPACEPATH></NAMESPACEPATH>"
        "<INSTANCENAME CLASSNAME=\"T\"><KEYBINDING NAME=\"Id\"><KEYVALUE VALUETYPE=\"string\">&#65;"
        "</KEYVALUE></KEYBINDING></INSTANCENAME></INSTANCEPATH></VALUE.REFERENCE></KEYBINDING>"
        "</INSTANCENAME></IPARAMVALUE></IMETHODCALL>"));
    ASSERT_EQ(r.error, ParseError::none) << r.detail;
    const Request &q = r.request;
    EXPECT_TRUE(q.intrinsic);
    EXPECT_EQ(q.message_id, "4711");
    EXPECT_EQ(q.method, "GetInstance");
    EXPECT_EQ(q.name_space, "zyl/cimv2");
    // The lower-case name finds the parameter sent as PropertyList, so the lookup ignores letter
    // case.
    const ParamValue *pl = q.param("propertylist");
    ASSERT_NE(pl, nullptr);
    EXPECT_EQ(pl->kind, ParamValue::Kind::array);
    // The null and the empty element both read as "", so texts alone cannot tell them apart.
    // element_null has one flag for each element and marks just the middle one.
    EXPECT_EQ(pl->texts, (std::vector<std::string>{"A & B", "", ""}));
    EXPECT_EQ(pl->element_null, (std::vector<bool>{false, true, false}));
    const ParamValue *in = q.param("InstanceName");
    ASSERT_TRUE(in && in->kind == ParamValue::Kind::instance_name);
    // at() throws if the path is absent, so a wrong parse fails the test instead of reading past
    // the vector.
    const InstancePath &p = in->paths.at(0);
    EXPECT_EQ(p.class_name, "L");
    ASSERT_EQ(p.keys.size(), 2u);
    EXPECT_EQ(p.keys[0].value_type, "numeric");
    EXPECT_EQ(p.keys[0].type, "uint16");
    EXPECT_EQ(p.keys[0].text, "7");
    ASSERT_TRUE(p.keys[1].is_reference);
    // The referred object keeps the host and namespace of its own INSTANCEPATH; it does not take
    // over the "zyl/cimv2" of the call.
    const InstancePath &t = p.keys[1].reference.at(0);
    EXPECT_EQ(t.host, "h:1");
    EXPECT_EQ(t.name_space, "o");
    // The character reference &#65; is resolved while reading and arrives as the letter A.
    EXPECT_EQ(t.keys.at(0).text, "A");
}

TEST(CimxmlRequest, ExtrinsicCallsOnInstancesAndClasses)
{
    // The key here has no VALUETYPE attribute, and the request is still accepted.
    ParseResult r = parse_request(
        body("<METHODCALL NAME=\"InstallFromURI\"><LOCALINSTANCEPATH>" + kNs +
             "<INSTANCENAME CLASSNAME=\"S\"><KEYBINDING NAME=\"Name\"><KEYVALUE>x</KEYVALUE>"
             "</KEYBINDING></INSTANCENAME></LOCALINSTANCEPATH>"
             "<PARAMVALUE NAME=\"URI\"><VALUE> spaced </VALUE></PARAMVALUE>"
             "<PARAMVALUE NAME=\"Empty\"></PARAMVALUE></METHODCALL>"));
    ASSERT_EQ(r.error, ParseError::none) << r.detail;
    EXPECT_FALSE(r.request.intrinsic);
    EXPECT_FALSE(r.request.target_is_class);
    EXPECT_EQ(r.request.target.class_name, "S");
    // The namespace comes from inside the LOCALINSTANCEPATH, since an extrinsic call has no
    // namespace element directly under it.
    EXPECT_EQ(r.request.target.name_space, "zyl/cimv2");
    ASSERT_EQ(r.request.params.size(), 2u);
    EXPECT_EQ(r.request.params[0].text, " spaced "); // text is taken exactly as sent
    // A parameter sent without a value still counts as a parameter; Kind::none sets it apart from
    // one with an empty text.
    EXPECT_EQ(r.request.params[1].kind, ParamValue::Kind::none);

    // A class path in place of an instance path makes the call a static one: the target has a
    // class name and namespace but no keys.
    r = parse_request(body("<METHODCALL NAME=\"Go\"><LOCALCLASSPATH>" + kNs +
                           "<CLASSNAME NAME=\"S\"/></LOCALCLASSPATH></METHODCALL>"));
    ASSERT_EQ(r.error, ParseError::none) << r.detail;
    EXPECT_TRUE(r.request.target_is_class);
    EXPECT_TRUE(r.request.target.keys.empty());
}

// libxml2's own reading of a body as sent: its message when it refuses it, else "".
std::string libxml2_message(const std::string &text)
{
    xmlDoc *doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    const xmlError *e = xmlGetLastError();
    std::string why = !doc && e && e->message ? e->message : "";
    while (!why.empty() && why.back() == '\n')
        why.pop_back();
    xmlFreeDoc(doc);
    xmlResetLastError();
    return why;
}

// However the reader prepares a body for libxml2, a body is read as the bytes sent: in any
// encoding, and with the fault libxml2 names for those bytes (a body cut in a character, or
// anywhere else, included).
TEST(CimxmlRequest, BodiesAreReadAsSentInEveryEncodingAndFaultsNamedAsSent)
{
    const std::string ein = body("<IMETHODCALL NAME=\"EnumerateInstanceNames\">" + kNs +
                                 "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"C\"/>"
                                 "</IPARAMVALUE></IMETHODCALL>");
    std::string declared16 = ein;
    declared16.replace(declared16.find("utf-8"), 5, "utf-16");
    std::string utf16 = "\xFF\xFE"; // little-endian, with its mark
    for (char c : declared16)
        utf16 += std::string{c, '\0'};
    for (const std::string &text : {ein, "\xEF\xBB\xBF" + ein, utf16, ein + "\n \t"}) {
        ParseResult r = parse_request(text);
        ASSERT_EQ(r.error, ParseError::none) << r.detail;
        EXPECT_EQ(r.request.method, "EnumerateInstanceNames");
        EXPECT_EQ(r.request.name_space, "zyl/cimv2");
    }
    std::vector<std::string> faulty = {std::string("<a>\n<CIM\xE0\xBC\xAB\xE2I"), ein + "x"};
    for (size_t cut = 1; cut < ein.size(); cut += 7)
        faulty.push_back(ein.substr(0, cut));
    for (const auto &text : faulty) {
        SCOPED_TRACE(text);
        ParseResult r = parse_request(text);
        if (r.error != ParseError::not_well_formed)
            continue; // refused before libxml2 (an empty body, an unfinished shape)
        EXPECT_EQ(r.detail, libxml2_message(text));
    }
}

TEST(CimxmlRequest, BodiesThatAreRefused)
{
    // A call with a namespace and a class name, used as the sound part of most cases, so that the
    // one thing added or changed is what causes the refusal.
    const std::string ein = "<IMETHODCALL NAME=\"EnumerateInstanceNames\">" + kNs +
                            "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"C\"/></IPARAMVALUE>"
                            "</IMETHODCALL>";
    std::string dtd2 = body(ein);
    // The counts must match the searched texts: DTDVERSION="2.0" is 16 characters long, and
    // PROTOCOLVERSION="1.0" below is 21.
    dtd2.replace(dtd2.find("DTDVERSION=\"2.0\""), 16, "DTDVERSION=\"3.1\"");
    std::string proto = body(ein);
    proto.replace(proto.find("PROTOCOLVERSION=\"1.0\""), 21, "PROTOCOLVERSION=\"2.0\"");
    // The cases separate text that breaks XML syntax (not_well_formed) from XML that parses but is
    // not an acceptable request (not_valid). The "unclosed" cut at 120 characters falls right
    // behind the MESSAGE start tag, so CIM and MESSAGE stay open. Both DOCTYPE cases put the
    // declaration before a complete call, so the declaration alone is the reason for refusing
    // them.
    struct {
        const char *what;
        std::string text;
        ParseError error;
    } const cases[] = {
        {"empty", "", ParseError::not_well_formed},
        {"unclosed", body(ein).substr(0, 120), ParseError::not_well_formed},
        {"unescaped <", body("<IMETHODCALL NAME=\"a<b\"/>"), ParseError::not_well_formed},
        {"internal subset", "<!DOCTYPE CIM [<!ENTITY e \"x\">]>" + body(ein),
         ParseError::not_valid},
        {"external entity", "<!DOCTYPE CIM SYSTEM \"http://127.0.0.1/x.dtd\">" + body(ein),
         ParseError::not_valid},
        {"undeclared entity", body("<IMETHODCALL NAME=\"&e;\"/>"), ParseError::not_well_formed},
        {"no namespace", body("<IMETHODCALL NAME=\"X\"></IMETHODCALL>"), ParseError::not_valid},
        {"two calls", body(ein + ein), ParseError::not_valid},
        {"stray element", body("<IMETHODCALL NAME=\"X\">" + kNs + "<FOO/></IMETHODCALL>"),
         ParseError::not_valid},
        {"keys too deep",
         body("<IMETHODCALL NAME=\"GetInstance\">" + kNs + "<IPARAMVALUE NAME=\"InstanceName\">" +
              ref_to("v", 12) + "</IPARAMVALUE></IMETHODCALL>"),
         ParseError::not_valid},
        {"DTD version 3", dtd2, ParseError::unsupported_dtd_version},
        {"protocol 2", proto, ParseError::unsupported_protocol_version},
    };
    for (const auto &c : cases) {
        ParseResult r = parse_request(c.text);
        EXPECT_EQ(r.error, c.error) << c.what << ": " << r.detail;
    }
    // The counterpart to "keys too deep": the same call with depth 6 passes where depth 12 is
    // refused, so nesting as such is allowed and the limit lies between the two.
    EXPECT_EQ(parse_request(body("<IMETHODCALL NAME=\"GetInstance\">" + kNs +
                                 "<IPARAMVALUE NAME=\"InstanceName\">" + ref_to("v", 6) +
                                 "</IPARAMVALUE></IMETHODCALL>"))
                  .error,
              ParseError::none);
    // The error code also selects what the HTTP layer sends: a short text for the CIM error header
    // and a status number.
    EXPECT_STREQ(cim_error_header(ParseError::not_well_formed), "request-not-well-formed");
    EXPECT_EQ(http_status_of(ParseError::multiple_requests), 501);
}

// The shape limits are checked before libxml2 reads the body: a body of the largest size the
// server takes, made of attributes on one element (which libxml2 reads in quadratic time), is
// refused as not valid rather than parsed.
TEST(CimxmlRequest, BodiesBeyondTheShapeLimitsAreRefusedUnparsed)
{
    auto call_with = [](const std::string &attributes, const std::string &inside = "") {
        return body("<IMETHODCALL NAME=\"EnumerateInstanceNames\"" + attributes + ">" + kNs +
                    "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"C\"/></IPARAMVALUE>" +
                    inside + "</IMETHODCALL>");
    };
    auto attributes = [](size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += " at" + std::to_string(i) + "=\"\"";
        return out;
    };
    // An instance parameter, which no served operation reads, holding elements `depth` deep
    // counted from the envelope.
    auto nested = [](int depth) {
        std::string s = "<IPARAMVALUE NAME=\"I\"><INSTANCE>";
        for (int i = 6; i < depth; ++i)
            s += "<X>";
        for (int i = 6; i < depth; ++i)
            s += "</X>";
        return s + "</INSTANCE></IPARAMVALUE>";
    };
    auto values = [](size_t n) {
        std::string s = "<IPARAMVALUE NAME=\"L\"><VALUE.ARRAY>";
        for (size_t i = 0; i < n; ++i)
            s += "<VALUE>v</VALUE>";
        return s + "</VALUE.ARRAY></IPARAMVALUE>";
    };
    // 340,000 attributes: 3.97 MB, just under the server's default largest body of 4 MiB.
    const std::string attack = call_with(attributes(340000));
    ASSERT_GT(attack.size(), 3960000u);
    ASSERT_LT(attack.size(), 4u << 20);

    struct {
        const char *what;
        std::string text;
        const char *refusal; // empty: within the limits (and a valid request)
    } const cases[] = {
        {"attributes of the largest body", attack, "attributes"},
        {"one attribute too many", call_with(attributes(limits::max_attributes)), "attributes"},
        {"as many attributes as allowed", call_with(attributes(limits::max_attributes - 1)), ""},
        {"'=' and '>' inside values and comments",
         call_with(" B=\"" + std::string(100, '=') + "\" C='>>=='",
                   "<!--" + attributes(100) + "--><![CDATA[<a" + attributes(100) + ">]]>"),
         ""},
        {"nested too deep", call_with("", nested(limits::max_depth + 1)), "deep"},
        {"nested as deep as allowed", call_with("", nested(limits::max_depth)), ""},
        {"too many elements", call_with("", values(limits::max_elements)), "elements"},
        {"a large array", call_with("", values(limits::max_elements / 2)), ""},
        {"too many nodes",
         call_with("",
                   [&] {
                       std::string s = "<IPARAMVALUE NAME=\"L\"><VALUE.ARRAY>";
                       for (size_t i = 0; i < limits::max_elements - 100; ++i)
                           s += "<VALUE A=\"1\">v</VALUE>";
                       return s + "</VALUE.ARRAY></IPARAMVALUE>";
                   }()),
         "nodes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ParseResult r = parse_request(c.text);
        if (*c.refusal == '\0') {
            EXPECT_EQ(r.error, ParseError::none) << r.detail;
        } else {
            EXPECT_EQ(r.error, ParseError::not_valid);
            EXPECT_NE(r.detail.find(c.refusal), std::string::npos) << r.detail;
        }
    }
}

TEST(CimxmlWriter, ValuesAndPathsAsFragileClientsReadThem)
{
    EXPECT_EQ(escape("a&b<c>\"d\"'e'\x01\tf"), "a&amp;b&lt;c&gt;&quot;d&quot;&apos;e&apos;?\tf");

    ObjectPath target("zyl/cimv2", "T");
    target.set_key("Id", Value::string("x&y"));
    Instance inst;
    inst.path = ObjectPath("", "C");
    inst.properties = {{"Null", Value::null_of(CMPI_string)},
                       {"Empty", Value::string("")},
                       {"N", Value::uint_value(CMPI_uint16, 7)},
                       {"When", Value::datetime("20200102030405.000000+000")},
                       {"Tags", Value::string_array({"a", "b"})},
                       {"Ref", Value::reference(target)}};
    Writer w("h:5988", "ns/x", nullptr);
    w.instance(inst);
    EXPECT_EQ(
        w.out,
        "<INSTANCE CLASSNAME=\"C\">\n"
        "<PROPERTY NAME=\"Null\" TYPE=\"string\"></PROPERTY>\n"
        "<PROPERTY NAME=\"Empty\" TYPE=\"string\"><VALUE></VALUE></PROPERTY>\n"
        "<PROPERTY NAME=\"N\" TYPE=\"uint16\"><VALUE>7</VALUE></PROPERTY>\n"
        "<PROPERTY NAME=\"When\" TYPE=\"datetime\"><VALUE>20200102030405.000000+000</VALUE>"
        "</PROPERTY>\n"
        "<PROPERTY.ARRAY NAME=\"Tags\" TYPE=\"string\"><VALUE.ARRAY><VALUE>a</VALUE><VALUE>b"
        "</VALUE></VALUE.ARRAY></PROPERTY.ARRAY>\n"
        "<PROPERTY.REFERENCE NAME=\"Ref\" REFERENCECLASS=\"T\"><VALUE.REFERENCE><INSTANCEPATH>"
        "<NAMESPACEPATH><HOST>h:5988</HOST><LOCALNAMESPACEPATH><NAMESPACE NAME=\"zyl\"/>"
        "<NAMESPACE NAME=\"cimv2\"/></LOCALNAMESPACEPATH></NAMESPACEPATH><INSTANCENAME "
        "CLASSNAME=\"T\"><KEYBINDING NAME=\"Id\"><KEYVALUE VALUETYPE=\"string\" "
        "TYPE=\"string\">x&amp;y"
        "</KEYVALUE></KEYBINDING></INSTANCENAME></INSTANCEPATH></VALUE.REFERENCE>"
        "</PROPERTY.REFERENCE>\n"
        "</INSTANCE>\n");

    Writer k("h", "ns", nullptr);
    ObjectPath keys("", "K");
    keys.keys = {{"B", Value::boolean_value(true)},
                 {"I", Value::sint_value(CMPI_sint32, -3)},
                 {"D", Value::datetime("20200102030405.000000+000")}};
    k.instance_path(keys);
    EXPECT_EQ(k.out, "<INSTANCEPATH><NAMESPACEPATH><HOST>h</HOST><LOCALNAMESPACEPATH><NAMESPACE "
                     "NAME=\"ns\"/></LOCALNAMESPACEPATH></NAMESPACEPATH><INSTANCENAME "
                     "CLASSNAME=\"K\"><KEYBINDING NAME=\"B\"><KEYVALUE VALUETYPE=\"boolean\" "
                     "TYPE=\"boolean\">TRUE"
                     "</KEYVALUE></KEYBINDING><KEYBINDING NAME=\"I\"><KEYVALUE "
                     "VALUETYPE=\"numeric\" TYPE=\"sint32\">-3</KEYVALUE></KEYBINDING><KEYBINDING "
                     "NAME=\"D\"><KEYVALUE VALUETYPE=\"string\" TYPE=\"datetime\">"
                     "20200102030405.000000+000</KEYVALUE>"
                     "</KEYBINDING></INSTANCENAME></INSTANCEPATH>");
    Writer e("h", "ns", nullptr);
    e.error(CMPI_RC_ERR_NOT_FOUND, "no \"such\" <thing>");
    EXPECT_EQ(e.out, "<ERROR CODE=\"6\" DESCRIPTION=\"no &quot;such&quot; &lt;thing&gt;\"/>\n");
}

TEST(PasswordFile, HashesVerifyAndTheFileIsKeptPrivate)
{
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/cimhost-passwd-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const std::string file = (dir / "passwd").string();
    std::string why;
    ASSERT_TRUE(server::set_password(file, "admin", "first", &why)) << why;
    ASSERT_TRUE(server::set_password(file, "ops", "s3cret pass:word", &why)) << why;
    ASSERT_TRUE(server::set_password(file, "admin", "second", &why)) << why;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    server::PasswordFile pw;
    ASSERT_TRUE(pw.load(file, &why)) << why;
    EXPECT_EQ(pw.size(), 2u);
    EXPECT_TRUE(pw.verify("admin", "second"));
    EXPECT_FALSE(pw.verify("admin", "first"));
    EXPECT_TRUE(pw.verify("ops", "s3cret pass:word"));
    EXPECT_FALSE(pw.verify("ops", "s3cret pass:wor"));
    EXPECT_FALSE(pw.verify("nobody", ""));
    EXPECT_FALSE(server::set_password(file, "a:b", "x", &why));

    // Two hashes of one password differ: each has its own salt.
    EXPECT_NE(server::hash_password("same"), server::hash_password("same"));

    std::ofstream(dir / "bad") << "# comment\n\nadmin:" << server::hash_password("x")
                               << "\nplain:secret\n";
    EXPECT_FALSE(pw.load((dir / "bad").string(), &why));
    EXPECT_NE(why.find("bad:4:"), std::string::npos) << why;
    EXPECT_EQ(why.find("secret"), std::string::npos) << why;
    fs::remove_all(dir);
}

} // namespace

// Reading MOF into the class repository: declarations, qualifiers, inheritance, keys,
// includes, and refusal of malformed text with file, line and reason.
#include "cimhost/class_repo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using cimhost::ClassRepository;
using cimhost::MofError;

namespace {

// A repository that knows the standard qualifiers as the shipped schema declares them: a class
// may use only declared qualifiers.
struct DeclaredRepository : ClassRepository {
    DeclaredRepository() { EXPECT_TRUE(load_file(FW_SOURCE_DIR "/cimhost/mof/qualifiers.mof")); }
};

// A small hierarchy that uses the constructs the shipped schema uses.
const char *const kZoo = R"MOF(
// line comment
/* block
   comment */
Qualifier Key : boolean = false, Scope(property, reference), Flavor(DisableOverride);

[Abstract, Description("Base " "of all"), Version("1.0")]
class T_Base {
    [Key, MaxLen(32)] string Id;
    string Note = "n/a";
    uint16 Levels[] = {1, 2, 3};
};

class T_Child : T_Base {
    [Override("Note"), Description("narrowed")] string Note;
    sint32 Offset = -5;
    real64 Ratio;
    datetime When;
    boolean Flag = true;
    char16 Letter = 'x';
    [Key] uint8 Slot;

    [Description("does it")]
    uint32 Act([IN] string Target, [IN, OUT] uint8 Mode, [OUT] T_Child REF Made,
               [IN(false), OUT] string Log[], uint16 Plain[]);
};

[Association : ToSubclass]
class T_Link {
    [Key] T_Base REF Left;
    [Key] T_Child REF Right;
};

instance of T_Child { Id = "skipped"; Levels = {4}; };
)MOF";

// A fresh folder for one test, removed with everything in it when the object goes out of scope,
// also when an ASSERT leaves the test early.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the unique name into this array, so it cannot be a string literal.
        char tmpl[] = "/tmp/cimhost_mof_XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir()
    {
        std::error_code ec;
        // The error_code form reports failure without throwing, which matters because an exception
        // leaving a destructor ends the program.
        fs::remove_all(path_, ec);
    }
    // Returns the full path, ready for load_file. The name may contain folders, as in
    // "sub/mid.mof"; missing ones are created first.
    std::string write(const std::string &name, const std::string &text) const
    {
        fs::path p = path_ / name;
        fs::create_directories(p.parent_path());
        // The stream is a temporary and closes at the semicolon, so the reader sees the whole
        // text.
        std::ofstream(p) << text;
        return p.string();
    }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

// Keeps the order of the declarations, because the tests compare position as well as content.
std::vector<std::string> names(const std::vector<const cimhost::PropertyDecl *> &props)
{
    std::vector<std::string> out;
    for (auto *p : props)
        out.push_back(p->name);
    return out;
}

} // namespace

TEST(ClassRepository, ReadsClassesPropertiesAndQualifiers)
{
    DeclaredRepository repo;
    MofError err;
    ASSERT_TRUE(repo.load_text(kZoo, "zoo.mof", &err)) << err.message();
    EXPECT_EQ(repo.class_names(), (std::vector<std::string>{"T_Base", "T_Child", "T_Link"}));

    const auto *base = repo.find_class("t_base"); // names ignore letter case
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->name, "T_Base");
    EXPECT_EQ(base->line, 7);
    EXPECT_EQ(base->file, "zoo.mof");
    ASSERT_NE(base->qualifiers.find("description"), nullptr);
    EXPECT_EQ(base->qualifiers.find("Description")->value, "Base of all"); // literals joined
    EXPECT_TRUE(base->qualifiers.flag("Abstract"));
    EXPECT_FALSE(base->association);

    const auto *levels = repo.find_property("T_Base", "Levels");
    ASSERT_NE(levels, nullptr);
    EXPECT_EQ(levels->type.type, CMPI_uint16A);
    EXPECT_EQ(levels->default_text.value_or(""), "1,2,3");
    EXPECT_TRUE(repo.find_property("T_Base", "Id")->key);
    EXPECT_EQ(repo.find_property("T_Base", "Id")->qualifiers.find("MaxLen")->value, "32");

    struct {
        const char *prop;
        CMPIType type;
    } const typed[] = {{"Offset", CMPI_sint32}, {"Ratio", CMPI_real64},  {"When", CMPI_dateTime},
                       {"Flag", CMPI_boolean},  {"Letter", CMPI_char16}, {"Slot", CMPI_uint8}};
    for (const auto &t : typed) {
        const auto *p = repo.find_property("T_Child", t.prop);
        ASSERT_NE(p, nullptr) << t.prop;
        EXPECT_EQ(p->type.type, t.type) << t.prop;
    }

    const auto *link = repo.find_class("T_Link");
    EXPECT_TRUE(link->association);
    const auto *right = repo.find_property("T_Link", "Right");
    EXPECT_EQ(right->type.type, CMPI_ref);
    EXPECT_EQ(right->type.ref_class, "T_Child");
}

TEST(ClassRepository, MethodsAndParameterDirections)
{
    DeclaredRepository repo;
    ASSERT_TRUE(repo.load_text(kZoo, "zoo.mof"));
    const auto *act = repo.find_method("T_Child", "act");
    ASSERT_NE(act, nullptr);
    EXPECT_EQ(act->return_type.type, CMPI_uint32);
    ASSERT_EQ(act->parameters.size(), 5u);

    struct {
        const char *name;
        CMPIType type;
        bool in, out;
    } const params[] = {
        {"Target", CMPI_string, true, false}, {"Mode", CMPI_uint8, true, true},
        {"Made", CMPI_ref, false, true},      {"Log", CMPI_stringA, false, true},
        {"Plain", CMPI_uint16A, true, false},
    };
    for (const auto &p : params) {
        const auto *decl = act->find_parameter(p.name);
        ASSERT_NE(decl, nullptr) << p.name;
        EXPECT_EQ(decl->type.type, p.type) << p.name;
        EXPECT_EQ(decl->in, p.in) << p.name;
        EXPECT_EQ(decl->out, p.out) << p.name;
    }
    EXPECT_EQ(act->find_parameter("made")->type.ref_class, "T_Child");
    EXPECT_EQ(repo.find_method("T_Base", "Act"), nullptr); // not inherited upwards
}

TEST(ClassRepository, InheritanceAndKeys)
{
    DeclaredRepository repo;
    ASSERT_TRUE(repo.load_text(kZoo, "zoo.mof"));
    EXPECT_TRUE(repo.is_a("T_Child", "T_Base"));
    EXPECT_TRUE(repo.is_a("t_child", "T_BASE"));
    EXPECT_TRUE(repo.is_a("T_Base", "T_Base"));
    EXPECT_FALSE(repo.is_a("T_Base", "T_Child"));
    EXPECT_FALSE(repo.is_a("T_Link", "T_Base"));
    EXPECT_FALSE(repo.is_a("Nope", "T_Base"));
    EXPECT_EQ(repo.superclass_chain("T_Child"), (std::vector<std::string>{"T_Child", "T_Base"}));
    EXPECT_EQ(repo.subclasses("T_Base"), (std::vector<std::string>{"T_Child"}));
    EXPECT_TRUE(repo.subclasses("T_Child").empty());

    // The override keeps the inherited position and replaces the declaration.
    EXPECT_EQ(names(repo.properties("T_Child")),
              (std::vector<std::string>{"Id", "Note", "Levels", "Offset", "Ratio", "When", "Flag",
                                        "Letter", "Slot"}));
    const auto *note = repo.find_property("T_Child", "Note");
    EXPECT_EQ(note->class_origin, "T_Child");
    EXPECT_EQ(note->qualifiers.find("Description")->value, "narrowed");
    EXPECT_EQ(repo.keys("T_Child"), (std::vector<std::string>{"Id", "Slot"}));
    EXPECT_EQ(repo.keys("T_Base"), (std::vector<std::string>{"Id"}));
    EXPECT_EQ(repo.keys("T_Link"), (std::vector<std::string>{"Left", "Right"}));
    EXPECT_TRUE(repo.keys("Nope").empty());
}

TEST(ClassRepository, KeyStaysKeyThroughOverrideWithoutQualifier)
{
    DeclaredRepository repo;
    MofError err;
    ASSERT_TRUE(repo.load_text("class A { [Key] string Id; };\n"
                               "class B : A { [Override(\"Id\")] string Id; string X; };",
                               "k.mof", &err))
        << err.message();
    EXPECT_EQ(repo.keys("B"), (std::vector<std::string>{"Id"}));
}

TEST(ClassRepository, ShippedSchemaSubset)
{
    DeclaredRepository repo;
    MofError err;
    for (const auto &entry : fs::directory_iterator(FW_SOURCE_DIR "/cimhost/mof")) {
        if (entry.path().extension() != ".mof")
            continue;
        ASSERT_TRUE(repo.load_file(entry.path().string(), &err)) << err.message();
    }
    using V = std::vector<std::string>;
    EXPECT_EQ(repo.keys("CIM_ConcreteJob"), V{"InstanceID"});
    EXPECT_EQ(repo.keys("CIM_RegisteredProfile"), V{"InstanceID"});
    EXPECT_EQ(repo.keys("CIM_SoftwareInstallationServiceCapabilities"), V{"InstanceID"});
    // Name is inherited from CIM_ManagedSystemElement, so it comes first.
    EXPECT_EQ(repo.keys("CIM_SoftwareInstallationService"),
              (V{"Name", "SystemCreationClassName", "SystemName", "CreationClassName"}));
    EXPECT_EQ(repo.keys("VMWARE_ESXComputerSystem"), (V{"Name", "CreationClassName"}));
    EXPECT_EQ(repo.keys("CIM_HostedService"), (V{"Antecedent", "Dependent"}));
    EXPECT_EQ(repo.keys("CIM_ElementCapabilities"), (V{"ManagedElement", "Capabilities"}));

    EXPECT_TRUE(repo.is_a("CIM_HostedService", "CIM_Dependency"));
    EXPECT_TRUE(repo.is_a("CIM_SoftwareInstallationServiceCapabilities", "CIM_Capabilities"));
    EXPECT_TRUE(repo.is_a("VMWARE_ESXComputerSystem", "CIM_ManagedElement"));
    EXPECT_TRUE(repo.is_a("CIM_ConcreteJob", "CIM_LogicalElement"));
    EXPECT_TRUE(repo.find_class("CIM_HostedService")->association);
    EXPECT_EQ(repo.find_class("VMWARE_ESXComputerSystem")->name_space, "vmware/esxv2");
    EXPECT_EQ(repo.find_class("CIM_ComputerSystem")->name_space, "");

    struct {
        const char *cls;
        const char *prop;
        CMPIType type;
    } const props[] = {
        {"VMWARE_ESXComputerSystem", "IdentifyingDescriptions", CMPI_stringA},
        {"VMWARE_ESXComputerSystem", "OtherIdentifyingInfo", CMPI_stringA},
        {"CIM_SoftwareInstallationServiceCapabilities", "SupportedInstallOptions", CMPI_uint16A},
        {"CIM_SoftwareInstallationServiceCapabilities", "SupportedTargetTypes", CMPI_stringA},
        {"CIM_RegisteredProfile", "RegisteredOrganization", CMPI_uint16},
        {"CIM_RegisteredProfile", "AdvertiseTypes", CMPI_uint16A},
        {"CIM_ConcreteJob", "JobState", CMPI_uint16},
        {"CIM_ConcreteJob", "JobStatus", CMPI_string},
        {"CIM_ConcreteJob", "PercentComplete", CMPI_uint16},
        {"CIM_HostedService", "Antecedent", CMPI_ref},
    };
    for (const auto &p : props) {
        const auto *decl = repo.find_property(p.cls, p.prop);
        ASSERT_NE(decl, nullptr) << p.cls << "." << p.prop;
        EXPECT_EQ(decl->type.type, p.type) << p.cls << "." << p.prop;
    }
    EXPECT_EQ(repo.find_property("CIM_HostedService", "Antecedent")->type.ref_class, "CIM_System");
    const auto *install = repo.find_method("CIM_SoftwareInstallationService", "InstallFromURI");
    ASSERT_NE(install, nullptr);
    EXPECT_EQ(install->find_parameter("InstallOptions")->type.type, CMPI_uint16A);
    EXPECT_TRUE(install->find_parameter("Job")->out);
    EXPECT_FALSE(install->find_parameter("Job")->in);
}

TEST(ClassRepository, IncludesResolveRelativeToTheIncludingFile)
{
    TempDir dir;
    dir.write("sub/base.mof", "class I_Base { [Key] string K; };\n");
    // The cycle back to top.mof must not loop, and base.mof is read once.
    dir.write("sub/mid.mof", "#pragma include(\"base.mof\")\n#pragma include(\"../top.mof\")\n"
                             "class I_Mid : I_Base { };\n");
    std::string top = dir.write("top.mof", "#pragma include(\"sub/mid.mof\")\n"
                                           "#pragma include(\"sub/base.mof\")\n"
                                           "class I_Top : I_Mid { };\n");
    DeclaredRepository repo;
    MofError err;
    ASSERT_TRUE(repo.load_file(top, &err)) << err.message();
    EXPECT_EQ(repo.class_names(), (std::vector<std::string>{"I_Base", "I_Mid", "I_Top"}));
    EXPECT_EQ(repo.keys("I_Top"), std::vector<std::string>{"K"});
    // Reading a file again (directly or through another include) adds nothing and is fine.
    ASSERT_TRUE(repo.load_file((dir.path() / "sub/base.mof").string(), &err)) << err.message();
    EXPECT_EQ(repo.class_names().size(), 3u);
}

TEST(ClassRepository, FailedFileAddsNothing)
{
    TempDir dir;
    dir.write("good.mof", "class G_One { [Key] string K; };\n");
    std::string bad = dir.write("bad.mof", "#pragma include(\"good.mof\")\n"
                                           "class G_Two : G_One { };\n"
                                           "class G_Three : G_Missing { };\n");
    DeclaredRepository repo;
    MofError err;
    EXPECT_FALSE(repo.load_file(bad, &err));
    EXPECT_EQ(err.file, bad);
    EXPECT_EQ(err.line, 3);
    EXPECT_NE(err.reason.find("G_Missing"), std::string::npos) << err.reason;
    EXPECT_TRUE(repo.class_names().empty());
    // The included file was rolled back too, so it can be read on its own afterwards.
    ASSERT_TRUE(repo.load_file((dir.path() / "good.mof").string(), &err)) << err.message();
    EXPECT_EQ(repo.class_names(), std::vector<std::string>{"G_One"});
}

TEST(ClassRepository, ErrorsInIncludedFileNameThatFile)
{
    TempDir dir;
    std::string inner = dir.write("inner.mof", "class X_A {\n  uint9 Broken;\n};\n");
    std::string outer = dir.write("outer.mof", "\n#pragma include(\"inner.mof\")\n");
    DeclaredRepository repo;
    MofError err;
    EXPECT_FALSE(repo.load_file(outer, &err));
    EXPECT_EQ(fs::path(err.file).filename(), "inner.mof");
    EXPECT_EQ(err.line, 2);
    EXPECT_NE(err.reason.find("uint9"), std::string::npos);

    EXPECT_FALSE(repo.load_text("\n\n#pragma include(\"absent.mof\")", "x.mof", &err));
    EXPECT_EQ(err.line, 3);
    EXPECT_NE(err.reason.find("absent.mof"), std::string::npos);

    const std::string nowhere = (dir.path() / "nowhere.mof").string();
    EXPECT_FALSE(repo.load_file(nowhere, &err));
    EXPECT_EQ(err.message(), nowhere + ": cannot open file");
    EXPECT_NE(err.reason.find("cannot open"), std::string::npos);
}

TEST(ClassRepository, MalformedMofIsRefusedWithLineAndReason)
{
    struct {
        const char *text;
        int line;
        const char *reason; // a part of the reason
    } const cases[] = {
        {"class A { string X; }", 1, "expected ';'"},
        {"class A {\n string X\n};", 3, "expected ';'"},
        {"class A {\n\n  uint9 X;\n};", 3, "unknown type 'uint9'"},
        {"class A : Missing { };", 1, "superclass Missing"},
        {"class A { };\n\nclass a { };", 3, "already defined at m.mof:1"},
        {"class A {\n string X;\n string x;\n};", 3, "declared twice"},
        {"class A { uint32 M(string p, uint8 P); };", 1, "parameter 'P' declared twice"},
        {"class A { string X; uint32 x(); };", 1, "declared as method and property"},
        {"class A {\n string X = \"open\n};", 2, "unterminated string"},
        {"/* never\n closed", 1, "unterminated comment"},
        {"class A { uint8 X = 300; };", 1, "out of range"},
        {"class A { uint8 X[] = 3; };", 1, "must be an array"},
        {"class A { boolean B = maybe; };", 1, "not a boolean"},
        {"[Key, Key] class A { };", 1, "given twice"},
        {"class A { string X; };\n@", 2, "unexpected character '@'"},
        {"klass A { };", 1, "expected a class"},
        {"class A { Other REF R(); };", 1, "cannot return a reference"},
        {"class A { [Key string K; };", 1, "expected ']'"},
        {"#pragma include(\"\")", 1, "empty include path"},
        {"class A {\n string X;", 2, "end of file in class A"},
        {"class A { string X; };\nclass B : A { uint8 X; };", 2, "changes the type"},
        {"instance of A { X = 1;", 1, "end of file in instance"},
    };
    for (const auto &c : cases) {
        DeclaredRepository repo;
        MofError err;
        EXPECT_FALSE(repo.load_text(c.text, "m.mof", &err)) << c.text;
        EXPECT_EQ(err.file, "m.mof") << c.text;
        EXPECT_EQ(err.line, c.line) << c.text << " -> " << err.message();
        EXPECT_NE(err.reason.find(c.reason), std::string::npos)
            << c.text << " -> " << err.message();
        EXPECT_TRUE(repo.class_names().empty()) << c.text;
    }
}

// Every prefix of a real MOF file, and copies with single bytes replaced, are either read or
// refused with a line inside the text: the reader never runs past its input.
TEST(ClassRepository, CutAndDamagedTextIsReadOrRefusedCleanly)
{
    std::ifstream in(FW_SOURCE_DIR "/cimhost/mof/cim_job.mof");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(text.size(), 100u);
    // The include is resolved against the current folder; drop it so that prefixes parse alone.
    text.replace(text.find("#pragma include"),
                 text.find('\n', text.find("#pragma include")) - text.find("#pragma include"), "");
    const std::string prelude = "class CIM_LogicalElement { };\n";
    const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 2;
    auto check = [&](const std::string &t, const std::string &what) {
        DeclaredRepository repo;
        MofError err;
        if (!repo.load_text(prelude + t, "cut.mof", &err)) {
            EXPECT_GE(err.line, 1) << what;
            EXPECT_LE(err.line, lines) << what << ": " << err.message();
            EXPECT_FALSE(err.reason.empty()) << what;
        }
    };
    for (size_t n = 0; n <= text.size(); n += 3)
        check(text.substr(0, n), "prefix " + std::to_string(n));
    const char replacements[] = {'"', '\\', '{', '}', '[',  ']',  '(',  ')',
                                 ';', ',',  '/', '*', '\'', '\0', '\n', '#'};
    for (size_t i = 0; i < text.size(); i += 7) {
        std::string damaged = text;
        damaged[i] = replacements[i % sizeof replacements];
        check(damaged, "byte " + std::to_string(i));
    }
}

// A real MOF compiler refuses a qualifier it has no declaration for, wherever it is used; the
// declarations are kept with their type, default, scopes and flavors.
TEST(QualifierDeclarations, UndeclaredQualifiersAreRefusedAndDeclarationsKept)
{
    const struct {
        const char *mof, *reason;
    } refused[] = {
        {"[Odd] class Q_A { };", "qualifier Odd of class Q_A is not declared"},
        {"class Q_A { [Odd] string P; };", "qualifier Odd of property Q_A.P is not declared"},
        {"class Q_A { [Odd] uint32 M(); };", "qualifier Odd of method Q_A.M is not declared"},
        {"class Q_A { uint32 M([IN, Odd] string a); };",
         "qualifier Odd of parameter a of Q_A.M is not declared"},
        {"Qualifier Key : string = null, Scope(property);",
         "qualifier Key is already declared with another type"},
        {"Qualifier Odd : boolean = false;", "qualifier Odd declares no scope"},
    };
    for (const auto &c : refused) {
        DeclaredRepository repo;
        MofError err;
        EXPECT_FALSE(repo.load_text(c.mof, "q.mof", &err)) << c.mof;
        EXPECT_NE(err.reason.find(c.reason), std::string::npos) << c.mof << ": " << err.reason;
        EXPECT_EQ(repo.find_class("Q_A"), nullptr);
    }

    DeclaredRepository repo;
    const cimhost::QualifierDecl *key = repo.find_qualifier("key");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->name, "Key");
    EXPECT_EQ(key->type.type, CMPI_boolean);
    EXPECT_TRUE(key->has_default);
    EXPECT_EQ(key->default_value, "false");
    EXPECT_EQ(key->scopes, (std::vector<std::string>{"property", "reference"}));
    EXPECT_EQ(key->flavors, (std::vector<std::string>{"DisableOverride", "ToSubclass"}));
    const cimhost::QualifierDecl *values = repo.find_qualifier("Values");
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->type.type, CMPI_stringA);
    EXPECT_FALSE(values->has_default);
    ASSERT_TRUE(repo.load_text("Qualifier Odd : uint32 = 7, Scope(class);\n[Odd(3)] class Q_A { };",
                               "q.mof"));
    EXPECT_EQ(repo.find_qualifier("odd")->default_value, "7");
    // An array default keeps its elements, a comma inside one included.
    ASSERT_TRUE(
        repo.load_text("Qualifier Tags : string[] = {\"a\", \"b,c\"}, Scope(any);", "tags.mof"));
    EXPECT_EQ(repo.find_qualifier("Tags")->default_elements,
              (std::vector<std::string>{"a", "b,c"}));
    EXPECT_GT(repo.qualifier_names().size(), 40u);
}

// The fixture providers loaded through the host as a broker loads them: instance, method and
// association operations, up-calls between and within providers, threads, typed method
// arguments, returnDone accounting, cleanup and unload, and refused providers.
#include "test_env.h"

#include <atomic>
#include <optional>
#include <thread>

using namespace cimhost;
using cimhost_test::count_lines;
using cimhost_test::fix;
using cimhost_test::HostTest;
using cimhost_test::ids;

namespace {

using Strings = std::vector<std::string>;

// The fixture providers write a log line whenever a factory or cleanup runs. Counting those lines
// shows what the host called and how often, which the results alone would not tell.
TEST_F(HostTest, FactoriesGetTheInitNamespaceAndEachKindIsCreatedOnce)
{
    ASSERT_TRUE(host().load_provider("FixtureWidget").ok());
    EXPECT_TRUE(host().is_loaded("FixtureWidget"));
    // Loading is per provider: asking for one leaves the others untouched until a request needs
    // them.
    EXPECT_FALSE(host().is_loaded("FixtureGadget"));
    // Operations reuse the loaded MIs.
    ASSERT_TRUE(host().enumerate_instance_names(fix("Fix_Widget")).status.ok());
    // The log is read after both an explicit load and an enumeration, so a count of 2 would mean
    // the request had run the factory again.
    std::string l = log();
    EXPECT_EQ(count_lines(l, "create instance FixtureWidget ns=test/fixture"), 1u) << l;
    EXPECT_EQ(count_lines(l, "create method FixtureWidget ns=test/fixture"), 1u) << l;

    // A library's generic factory is used when it has one, with the MI name.
    ASSERT_TRUE(host().load_provider("FixtureAssoc").ok());
    EXPECT_EQ(count_lines(log(), "create association FixtureAssoc (generic) ns=test/fixture"), 1u)
        << log();
}

TEST_F(HostTest, InstanceOperationsReturnWhatTheProviderBuilt)
{
    Result names = host().enumerate_instance_names(fix("Fix_Widget"));
    ASSERT_TRUE(names.status.ok()) << names.status.message;
    EXPECT_EQ(ids(names.paths), (Strings{"W1", "W2"}));
    EXPECT_EQ(names.paths[0].name_space, "test/fixture");
    // The provider's single returnDone is reported as a count, so a missing or repeated call can
    // be told from a correct one.
    EXPECT_EQ(names.return_done, 1);

    Result all = host().enumerate_instances(fix("Fix_Widget"));
    ASSERT_TRUE(all.status.ok());
    ASSERT_EQ(all.instances.size(), 2u);
    const Instance &w1 = all.instances[0];
    EXPECT_EQ(w1.path.to_string(), "test/fixture:Fix_Widget.InstanceID=\"W1\"");
    ASSERT_NE(w1.property("Count"), nullptr);
    EXPECT_EQ(w1.property("Count")->type, CMPI_uint16);
    EXPECT_EQ(w1.property("Count")->u, 1u);
    EXPECT_EQ(*w1.property("Enabled"), Value::boolean_value(true));
    EXPECT_EQ(*w1.property("Tags"), Value::string_array({"red", "blue"}));
    EXPECT_EQ(*w1.property("Created"), Value::datetime("20200102030405.000000+000"));
    // An empty array is still a present property with its array type, different from a property
    // that was not set.
    EXPECT_EQ(*all.instances[1].property("Tags"), Value::string_array({}));

    // The list is matched without regard to case, so "count" selects Count. The key InstanceID
    // comes along unasked, which makes two properties.
    Result some = host().enumerate_instances(fix("Fix_Widget"), Strings{"count"});
    ASSERT_EQ(some.instances.size(), 2u);
    EXPECT_EQ(some.instances[0].properties.size(), 2u); // InstanceID and Count
    // An empty list is not the same as no list: it asks for no properties and leaves the key
    // alone, while the call without a list above returned everything.
    EXPECT_EQ(
        host().enumerate_instances(fix("Fix_Widget"), Strings{}).instances[0].properties.size(),
        1u);

    Result one = host().get_instance(fix("Fix_Widget", "W2"));
    ASSERT_TRUE(one.status.ok());
    ASSERT_EQ(one.instances.size(), 1u);
    EXPECT_EQ(one.instances[0].property("Count")->u, 2u);

    // The class is served but has no W9, so both the code and the text come from the provider and
    // pass through the host unchanged.
    Result none = host().get_instance(fix("Fix_Widget", "W9"));
    EXPECT_EQ(none.status.code, CMPI_RC_ERR_NOT_FOUND);
    EXPECT_EQ(none.status.message, "no widget 'W9'");
    EXPECT_TRUE(none.instances.empty());

    Result del = host().delete_instance(fix("Fix_Widget", "W2"));
    EXPECT_EQ(del.status.code, CMPI_RC_ERR_ACCESS_DENIED);
    EXPECT_EQ(del.status.message, "will not delete W2");
}

TEST_F(HostTest, EnumerationOfASuperclassReachesEveryProviderBelowIt)
{
    // The base class is answered by two providers, and their results are merged into one: two
    // gadgets and two widgets. Each provider calls returnDone once, so the merged count is 1 + 1 =
    // 2.
    Result r = host().enumerate_instance_names(fix("Fix_Element"));
    ASSERT_TRUE(r.status.ok()) << r.status.message;
    EXPECT_EQ(ids(r.paths), (Strings{"G1", "G2", "W1", "W2"}));
    EXPECT_EQ(r.return_done, 2);
}

TEST_F(HostTest, UpCallsReachOtherProvidersAndTheCallingProviderItself)
{
    // Gadgets count the widgets through the widget provider.
    Result g = host().enumerate_instances(fix("Fix_Gadget"));
    ASSERT_TRUE(g.status.ok()) << g.status.message;
    ASSERT_EQ(g.instances.size(), 2u);
    // WidgetCount is filled during the gadget enumeration by a nested request, so a value of 2
    // proves that the up-call returned both W1 and W2.
    for (const auto &i : g.instances)
        EXPECT_EQ(i.property("WidgetCount")->u, 2u);

    struct Case {
        const char *method;
        std::uint64_t expect;
    };
    // Each method answers 2 because the fixtures hold two gadgets and two widgets. CountFromThread
    // has to reach the same result as the calls made directly.
    for (const Case &c :
         {Case{"CountGadgets", 2}, Case{"CountWidgets", 2}, Case{"CountFromThread", 2}}) {
        MethodResult m = host().invoke_method(fix("Fix_Widget", "W1"), c.method);
        ASSERT_TRUE(m.status.ok()) << c.method << ": " << m.status.message;
        EXPECT_EQ(m.return_value, Value::uint_value(CMPI_uint32, c.expect)) << c.method;
    }

    // A method calling a method of its own provider through the broker.
    MethodResult relay =
        host().invoke_method(fix("Fix_Widget", "W1"), "Relay", {{"Text", Value::string("hi")}});
    ASSERT_TRUE(relay.status.ok()) << relay.status.message;
    // The pointer is checked before it is dereferenced, as a missing out argument is reported as
    // null. The "echo:" prefix shows that the text went through the inner method and came back.
    ASSERT_NE(relay.out_arg("Reply"), nullptr);
    EXPECT_EQ(*relay.out_arg("Reply"), Value::string("echo:hi"));
    EXPECT_EQ(relay.return_value.u, 1u);
}

TEST_F(HostTest, TypedInAndOutArgumentsCrossTheBoundary)
{
    Host &h = host();
    std::vector<NamedValue> in;
    std::string err;
    // The arguments start as plain text, and typed_argument converts each one to the type declared
    // for that parameter of Echo. "2" becomes a uint8 for Level, and "1,2,3" becomes a uint16
    // array for Values.
    for (auto [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"Text", "hello"},
             {"Level", "2"},
             {"Offset", "-5"},
             {"Flag", "true"},
             {"Values", "1,2,3"},
             {"Peer", "test/fixture:Fix_Widget.InstanceID=\"W2\""},
             {"When", "20200102030405.000000+000"}}) {
        auto v = h.typed_argument("Fix_Widget", "Echo", name, text, &err);
        ASSERT_TRUE(v) << name << ": " << err;
        in.emplace_back(name, *v);
    }
    // The indexes follow the order of the list above: 1 is Level and 4 is Values. A type chosen
    // from the text alone could not tell uint8 from a wider integer.
    EXPECT_EQ(in[1].second.type, CMPI_uint8);
    EXPECT_EQ(in[4].second.type, CMPI_uint16A);

    MethodResult m = h.invoke_method(fix("Fix_Widget", "W1"), "Echo", in);
    ASSERT_TRUE(m.status.ok()) << m.status.message;
    EXPECT_EQ(m.return_value, Value::uint_value(CMPI_uint32, 7));
    EXPECT_EQ(m.return_done, 1);
    EXPECT_EQ(m.data_count, 1);
    EXPECT_EQ(*m.out_arg("Reply"), Value::string("echo:hello"));
    // The input 1, 2, 3 comes back as 2, 4, 6 and keeps its uint16 element type, so the array
    // crossed the boundary in both directions without widening.
    EXPECT_EQ(*m.out_arg("Doubled"),
              Value::array(CMPI_uint16,
                           {Value::uint_value(CMPI_uint16, 2), Value::uint_value(CMPI_uint16, 4),
                            Value::uint_value(CMPI_uint16, 6)}));
    EXPECT_EQ(*m.out_arg("PeerID"), Value::string("W2"));
    // When was 03:04:05, so Later is exactly one second after it, with the same UTC offset.
    EXPECT_EQ(*m.out_arg("Later"), Value::datetime("20200102030406.000000+000"));
    // Level gives 2, Offset gives -5 and the Values add up to 6; the whole sum is 1003. The
    // negative Offset would spoil it if the sign were lost on the way.
    EXPECT_EQ(*m.out_arg("Sum"), Value::sint_value(CMPI_sint64, 2 - 5 + 1000 + 6));
    ASSERT_EQ(m.out_arg("Self")->type, CMPI_ref);
    // Self refers to the object the method was invoked on, so it must equal the target path, keys
    // included.
    EXPECT_EQ(*m.out_arg("Self")->ref, fix("Fix_Widget", "W1"));

    // The provider sees the type it was given, not a converted one.
    MethodResult wrong =
        h.invoke_method(fix("Fix_Widget", "W1"), "Echo", {{"Level", Value::string("2")}});
    // This value did not go through typed_argument. The host hands it over as a string, and it is
    // the provider that notices the mismatch.
    EXPECT_EQ(wrong.status.code, CMPI_RC_ERR_TYPE_MISMATCH);
    EXPECT_EQ(wrong.status.message, "Level arrived as string, expected uint8");

    // Conversion fails instead of truncating: 300 does not fit a uint8, whose maximum is 255.
    // Unknown parameters and unknown methods are refused in the same way, with the reason in err.
    EXPECT_FALSE(h.typed_argument("Fix_Widget", "Echo", "Level", "300", &err));
    EXPECT_FALSE(h.typed_argument("Fix_Widget", "Echo", "Nope", "1", &err));
    EXPECT_NE(err.find("Nope"), std::string::npos) << err;
    EXPECT_FALSE(h.typed_argument("Fix_Widget", "Nope", "Level", "1", &err));
}

TEST_F(HostTest, ReturnDoneAndStatusAreReportedAsTheProviderGaveThem)
{
    // The host neither requires nor limits returnDone. Zero, one and three calls are each reported
    // as they are, and the returned data stays one value of 7.
    for (int dones : {0, 1, 3}) {
        MethodResult m = host().invoke_method(fix("Fix_Widget", "W1"), "Dones",
                                              {{"Count", Value::uint_value(CMPI_uint8, dones)}});
        ASSERT_TRUE(m.status.ok());
        EXPECT_EQ(m.return_done, dones);
        EXPECT_EQ(m.data_count, 1);
        EXPECT_EQ(m.return_value.u, 7u);
    }
    MethodResult f = host().invoke_method(fix("Fix_Widget", "W1"), "Fail");
    EXPECT_EQ(f.status.code, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(f.status.message, "fixture failure");
    EXPECT_EQ(f.return_done, 0);
    // With no data returned, the return value is null rather than a zero that could be taken for a
    // real result.
    EXPECT_TRUE(f.return_value.null);
}

TEST_F(HostTest, ContextCarriesThePrincipal)
{
    HostOptions opts;
    // The principal is set only in the host options. Seeing it in the out argument proves that it
    // reached the provider through the call context.
    opts.principal = "alice";
    MethodResult m = host(opts).invoke_method(fix("Fix_Widget", "W1"), "WhoAmI");
    ASSERT_TRUE(m.status.ok());
    EXPECT_EQ(*m.out_arg("Principal"), Value::string("alice"));
}

TEST_F(HostTest, AssociationFiltersReachTheProvider)
{
    struct Case {
        const char *from;
        AssocFilter filter;
        Strings expect;
    };
    // The links are W1-G1, W1-G2 and W2-G2, with the widget as Antecedent and the gadget as
    // Dependent. Role names the end that the source object holds, so W1 as Antecedent finds both
    // gadgets and W1 as Dependent finds none. ResultRole names the far end. Classes match by
    // ancestry: Fix_Dependency finds the same links as Fix_WidgetGadget, and Fix_Element accepts
    // gadgets.
    const Case cases[] = {
        {"W1", {}, {"G1", "G2"}},
        {"G2", {}, {"W1", "W2"}},
        {"W1", {"Fix_Dependency", "", "", ""}, {"G1", "G2"}},
        {"W1", {"Fix_WidgetGadget", "", "", ""}, {"G1", "G2"}},
        {"W1", {"Fix_Widget", "", "", ""}, {}},
        {"W1", {"", "Fix_Element", "", ""}, {"G1", "G2"}},
        {"W1", {"", "Fix_Widget", "", ""}, {}},
        {"W1", {"", "", "Antecedent", ""}, {"G1", "G2"}},
        {"W1", {"", "", "Dependent", ""}, {}},
        {"W2", {"", "", "", "Dependent"}, {"G2"}},
        {"W2", {"", "", "", "Antecedent"}, {}},
    };
    for (const Case &c : cases) {
        // The first letter of the identifier decides the class, so each case needs only the short
        // name.
        ObjectPath src = c.from[0] == 'W' ? fix("Fix_Widget", c.from) : fix("Fix_Gadget", c.from);
        std::string what = std::string(c.from) + " ac=" + c.filter.assoc_class +
                           " rc=" + c.filter.result_class + " r=" + c.filter.role +
                           " rr=" + c.filter.result_role;
        // Names and full instances are asked for with the same filter, because both operations
        // must select the same objects.
        Result names = host().associator_names(src, c.filter);
        ASSERT_TRUE(names.status.ok()) << what << ": " << names.status.message;
        EXPECT_EQ(ids(names.paths), c.expect) << what;
        Result insts = host().associators(src, c.filter);
        ASSERT_TRUE(insts.status.ok()) << what << ": " << insts.status.message;
        EXPECT_EQ(ids(insts.instances), c.expect) << what;
    }

    // Associated instances come from the other providers, through getInstance up-calls.
    Result g = host().associators(fix("Fix_Widget", "W1"));
    ASSERT_EQ(g.instances.size(), 2u);
    EXPECT_EQ(g.instances[0].property("WidgetCount")->u, 2u);
    // Only the returnDone of the association provider counts here. The nested getInstance requests
    // keep their own counts, or the number would grow with each associated object.
    EXPECT_EQ(g.return_done, 1);
}

TEST_F(HostTest, ReferencesCarryBothEnds)
{
    Result refs = host().references(fix("Fix_Gadget", "G2"));
    ASSERT_TRUE(refs.status.ok()) << refs.status.message;
    // G2 is linked to W1 and to W2, so it has two references, while W2 below has just one.
    ASSERT_EQ(refs.instances.size(), 2u);
    Strings antecedents;
    for (const auto &i : refs.instances) {
        EXPECT_EQ(i.path.class_name, "Fix_WidgetGadget");
        const Value *a = i.property("Antecedent");
        // The type is tested before the reference is followed, since ref is meaningful only for a
        // value of type CMPI_ref.
        ASSERT_TRUE(a && a->type == CMPI_ref);
        antecedents.push_back(a->ref->key("InstanceID")->text);
        EXPECT_EQ(*i.property("Dependent")->ref, fix("Fix_Gadget", "G2"));
    }
    // Sorting keeps the test independent of the order in which the provider walks its links.
    std::sort(antecedents.begin(), antecedents.end());
    EXPECT_EQ(antecedents, (Strings{"W1", "W2"}));

    Result names = host().reference_names(fix("Fix_Widget", "W2"));
    ASSERT_EQ(names.paths.size(), 1u);
    // An association is identified by its two ends, so in a path they appear as keys. In the
    // instances above they were read as properties.
    EXPECT_EQ(*names.paths[0].key("Antecedent")->ref, fix("Fix_Widget", "W2"));
    EXPECT_EQ(*names.paths[0].key("Dependent")->ref, fix("Fix_Gadget", "G2"));

    // G2 is the Dependent end of its links, so asking for it as Antecedent finds nothing.
    EXPECT_TRUE(
        host().references(fix("Fix_Gadget", "G2"), {"", "", "Antecedent", ""}).instances.empty());
    // For references the result class is matched against the association itself, not the far end.
    // Fix_Dependency therefore keeps both links, and Fix_Widget in the next check drops them even
    // though widgets are at the other end.
    EXPECT_EQ(host()
                  .reference_names(fix("Fix_Gadget", "G2"), {"", "Fix_Dependency", "Dependent", ""})
                  .paths.size(),
              2u);
    EXPECT_TRUE(
        host().reference_names(fix("Fix_Gadget", "G2"), {"", "Fix_Widget", "", ""}).paths.empty());
}

TEST_F(HostTest, TraversalUpCallsCarryTheirFiltersAndReachTheAssociationProvider)
{
    // The widget provider traverses through the broker, from itself or from a gadget; its
    // up-calls land in the association provider, which resolves far ends by further up-calls.
    struct Case {
        // The kind selects the up-call made by Traverse. In the cases below, ain and ai find the
        // objects at the far end, while rin and ri find the links themselves.
        const char *kind;
        const char *from;
        std::vector<NamedValue> filters;
        // Each entry is the class and an identifier. A link is identified by widget and gadget
        // together, as in W1-G2, so the expected text shows which ends were connected.
        Strings found;
    };
    auto s = [](const char *v) { return Value::string(v); };
    const Case cases[] = {
        {"ain", "W1", {}, {"Fix_Gadget/G1", "Fix_Gadget/G2"}},
        {"ai", "G2", {}, {"Fix_Widget/W1", "Fix_Widget/W2"}},
        {"ain",
         "W1",
         {{"AssocClass", s("Fix_Dependency")}, {"ResultClass", s("Fix_Gadget")}},
         {"Fix_Gadget/G1", "Fix_Gadget/G2"}},
        {"ain", "W1", {{"AssocClass", s("Fix_Widget")}}, {}},
        {"ai",
         "G2",
         {{"Role", s("Dependent")}, {"ResultRole", s("Antecedent")}},
         {"Fix_Widget/W1", "Fix_Widget/W2"}},
        {"ai", "G2", {{"ResultRole", s("Dependent")}}, {}},
        {"rin", "W1", {}, {"Fix_WidgetGadget/W1-G1", "Fix_WidgetGadget/W1-G2"}},
        {"ri",
         "G2",
         {{"ResultClass", s("Fix_WidgetGadget")}, {"Role", s("Dependent")}},
         {"Fix_WidgetGadget/W1-G2", "Fix_WidgetGadget/W2-G2"}},
        {"rin", "G2", {{"Role", s("Antecedent")}}, {}},
        {"ri", "W2", {{"ResultClass", s("Fix_Gadget")}}, {}},
    };
    for (const Case &c : cases) {
        // The filters are copied because the case is constant and two more arguments are added. A
        // filter that a case does not list is not sent at all, so the provider has to cope with
        // its absence.
        std::vector<NamedValue> in = c.filters;
        in.emplace_back("Kind", s(c.kind));
        ObjectPath from = c.from[0] == 'W' ? fix("Fix_Widget", c.from) : fix("Fix_Gadget", c.from);
        in.emplace_back("From", Value::reference(from));
        MethodResult m = host().invoke_method(fix("Fix_Widget", "W1"), "Traverse", in);
        ASSERT_TRUE(m.status.ok()) << c.kind << " " << c.from << ": " << m.status.message;
        // Found must be present even when nothing matched, since the loop below dereferences it
        // for the empty cases too.
        ASSERT_NE(m.out_arg("Found"), nullptr) << c.kind << " " << c.from;
        Strings found;
        for (const auto &e : m.out_arg("Found")->elements)
            found.push_back(e.text);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.found) << c.kind << " " << c.from << " with " << c.filters.size()
                                  << " filters";
        // The method also returns the number of objects it found, so the array and the count are
        // checked against each other.
        EXPECT_EQ(m.return_value.u, c.found.size());
    }

    // An up-call the host refuses comes back to the provider as its status.
    MethodResult bad = host().invoke_method(
        fix("Fix_Widget", "W1"), "Traverse",
        {{"Kind", s("ain")}, {"From", Value::reference(ObjectPath("no/such", "Fix_Widget"))}});
    // The method itself exists and runs. The unknown namespace is in the From argument, so this
    // code arises in the nested request and travels out through the provider.
    EXPECT_EQ(bad.status.code, CMPI_RC_ERR_INVALID_NAMESPACE) << bad.status.message;
}

TEST_F(HostTest, InstanceUpCallsPassThePropertyListToTheServingProvider)
{
    // The widget provider fetches through the broker; the list reaches the provider that
    // serves the class (itself here) unchanged, so it can leave out what was not asked for.
    struct Case {
        const char *kind;
        ObjectPath from;
        // Three states matter: nullopt sends no Properties argument and gives all five properties,
        // an empty list gives only the key, and a filled list gives the key and the named ones.
        std::optional<Strings> props;
        Strings found;
    };
    // Names are matched without regard to case, as COUNT shows. The result keeps the provider's
    // own order: asking for tags and then Enabled yields Enabled before Tags.
    const Case cases[] = {
        {"ei",
         fix("Fix_Widget"),
         std::nullopt,
         {"W1:InstanceID,Count,Enabled,Tags,Created", "W2:InstanceID,Count,Enabled,Tags,Created"}},
        {"ei", fix("Fix_Widget"), Strings{"COUNT"}, {"W1:InstanceID,Count", "W2:InstanceID,Count"}},
        {"gi", fix("Fix_Widget", "W2"), Strings{}, {"W2:InstanceID"}},
        {"gi", fix("Fix_Widget", "W1"), Strings{"tags", "Enabled"}, {"W1:InstanceID,Enabled,Tags"}},
    };
    for (const Case &c : cases) {
        std::vector<NamedValue> in = {{"Kind", Value::string(c.kind)},
                                      {"From", Value::reference(c.from)}};
        // The argument is left out for nullopt. Sending an empty array instead would turn
        // "everything" into "keys only".
        if (c.props)
            in.emplace_back("Properties", Value::string_array(*c.props));
        MethodResult m = host().invoke_method(fix("Fix_Widget", "W1"), "Fetch", in);
        std::string what = std::string(c.kind) + " " + c.from.to_string();
        ASSERT_TRUE(m.status.ok()) << what << ": " << m.status.message;
        Strings found;
        for (const auto &e : m.out_arg("Found")->elements)
            found.push_back(e.text);
        // The entries are compared unsorted, so the order of the widgets and of the properties
        // inside each entry is part of the expectation.
        EXPECT_EQ(found, c.found) << what;
    }
}

TEST_F(HostTest, ClassPathIsAAnswersTheProfileHierarchyFromTheRepository)
{
    // The hierarchy questions the profile's association filters put to the broker.
    Host &h = host();
    // The test repository gains the profile's classes from this file, and the queries below depend
    // on it. A load failure stops the test here instead of showing up as wrong answers.
    ASSERT_TRUE(
        h.load_mof({std::string(FW_SOURCE_DIR) + "/fwupdate/mof/ZYL_FirmwareUpdate.mof"}).ok());
    struct Case {
        const char *cls, *parent;
        bool is_a;
    };
    // The relation covers indirect ancestors and ignores case, and it runs one way only: a parent
    // is not its child. Sharing a word in the name is not enough, since ZYL_ElementCapabilities is
    // not a CIM_Dependency. An unknown class is simply not a match.
    const Case cases[] = {
        {"ZYL_HostedService", "CIM_Dependency", true},
        {"ZYL_HostedService", "cim_hosteddependency", true},
        {"ZYL_ElementCapabilities", "CIM_ElementCapabilities", true},
        {"ZYL_ElementCapabilities", "CIM_Dependency", false},
        {"ZYL_ComputerSystem", "CIM_ManagedElement", true},
        {"ZYL_SoftwareInstallationServiceCapabilities", "CIM_Capabilities", true},
        {"CIM_ComputerSystem", "ZYL_ComputerSystem", false},
        {"ZYL_Unknown", "CIM_ManagedElement", false},
    };
    Host::CallScope scope(h);
    const CMPIBroker *mb = h.broker();
    for (const Case &c : cases) {
        // The status starts as a failure, so finding OK afterwards proves that the call wrote it.
        // This holds for the unknown class too, where the answer is false but not an error.
        CMPIStatus rc{CMPI_RC_ERR_FAILED, nullptr};
        CMPIObjectPath *op = mb->eft->newObjectPath(mb, "zyl/cimv2", c.cls, nullptr);
        EXPECT_EQ(mb->eft->classPathIsA(mb, op, c.parent, &rc) != 0, c.is_a)
            << c.cls << " / " << c.parent;
        EXPECT_EQ(rc.rc, CMPI_RC_OK);
    }
}

TEST_F(HostTest, UnloadHonoursDoNotUnloadAndForcedUnloadTerminates)
{
    Host &h = host();
    // While busy is set, the instance MI answers a normal cleanup with DO_NOT_UNLOAD, which the
    // unload below relies on.
    ASSERT_TRUE(
        h.invoke_method(fix("Fix_Widget", "W1"), "SetBusy", {{"Busy", Value::boolean_value(true)}})
            .status.ok());

    UnloadReport kept = h.unload_provider("FixtureWidget");
    EXPECT_FALSE(kept.unloaded);
    EXPECT_TRUE(kept.kept_loaded);
    EXPECT_EQ(kept.status.code, CMPI_RC_DO_NOT_UNLOAD);
    // The first refusal ends the round: the method MI is not asked.
    ASSERT_EQ(kept.cleanups.size(), 1u);
    EXPECT_EQ(kept.cleanups[0], std::make_pair(std::string("instance"), CMPI_RC_DO_NOT_UNLOAD));
    EXPECT_TRUE(h.is_loaded("FixtureWidget"));
    // A refused unload must leave the provider usable, not half cleaned up.
    EXPECT_TRUE(h.enumerate_instance_names(fix("Fix_Widget")).status.ok());

    ASSERT_TRUE(
        h.invoke_method(fix("Fix_Widget", "W1"), "SetBusy", {{"Busy", Value::boolean_value(false)}})
            .status.ok());
    UnloadReport done = h.unload_provider("FixtureWidget");
    EXPECT_TRUE(done.unloaded) << done.status.message;
    EXPECT_TRUE(done.status.ok());
    // With busy cleared the round goes through both MIs, instance first and then method, and only
    // then is the provider unloaded.
    ASSERT_EQ(done.cleanups.size(), 2u);
    EXPECT_EQ(done.cleanups[1], std::make_pair(std::string("method"), CMPI_RC_OK));
    EXPECT_FALSE(h.is_loaded("FixtureWidget"));

    // The next request loads it again.
    EXPECT_TRUE(
        h.invoke_method(fix("Fix_Widget", "W1"), "SetBusy", {{"Busy", Value::boolean_value(true)}})
            .status.ok());
    // The log keeps growing across unloads, so 2 is the first load plus the reload caused by the
    // call above.
    EXPECT_EQ(count_lines(log(), "create instance FixtureWidget ns=test/fixture"), 2u);

    // Busy has just been set again, so a normal unload would be refused. The second argument
    // forces it, and both MIs are still cleaned up.
    UnloadReport forced = h.unload_provider("FixtureWidget", true);
    EXPECT_TRUE(forced.unloaded);
    ASSERT_EQ(forced.cleanups.size(), 2u);
    std::string l = log();
    EXPECT_EQ(count_lines(l, "cleanup instance FixtureWidget terminating=1"), 1u) << l;
    EXPECT_EQ(count_lines(l, "cleanup method FixtureWidget terminating=1"), 1u) << l;
    // The one refusal is from the first unload. A second line here would mean that the forced
    // unload had asked politely before terminating.
    EXPECT_EQ(count_lines(l, "cleanup instance FixtureWidget terminating=0 refused"), 1u) << l;

    // Unloading something that is not loaded is reported as an error rather than passed over.
    EXPECT_EQ(h.unload_provider("FixtureWidget").status.code, CMPI_RC_ERR_NOT_FOUND);
}

TEST_F(HostTest, EndingTheHostUnloadsAndTerminatesWhatWantsToStay)
{
    ASSERT_TRUE(
        host().enumerate_instances(fix("Fix_Gadget")).status.ok()); // loads gadget and widget
    // Destroying the host is what triggers the cleanups, so the log can be read only after the
    // reset.
    host_.reset();
    std::string l = log();
    EXPECT_EQ(count_lines(l, "cleanup instance FixtureGadget terminating=0"), 1u) << l;
    EXPECT_EQ(count_lines(l, "cleanup method FixtureWidget terminating=0"), 1u) << l;
    // Neither provider refused, so the host had no reason to clean up again with terminating set.
    EXPECT_EQ(l.find("terminating=1"), std::string::npos) << l;

    // A provider that asks to stay is told to end.
    std::filesystem::remove(log_);
    ASSERT_TRUE(host()
                    .invoke_method(fix("Fix_Widget", "W1"), "SetBusy",
                                   {{"Busy", Value::boolean_value(true)}})
                    .status.ok());
    host_.reset();
    l = log();
    // The ending host first asks normally and is refused, then repeats the cleanup with
    // terminating set for both MIs. A refusal can delay the end but not prevent it.
    EXPECT_EQ(count_lines(l, "cleanup instance FixtureWidget terminating=0 refused"), 1u) << l;
    EXPECT_EQ(count_lines(l, "cleanup instance FixtureWidget terminating=1"), 1u) << l;
    EXPECT_EQ(count_lines(l, "cleanup method FixtureWidget terminating=1"), 1u) << l;

    // Its library stayed mapped; a new host starts it afresh through its factories.
    UnloadReport again = host().unload_provider("FixtureWidget");
    // Each host keeps its own list of loaded providers, so the new one knows nothing of
    // FixtureWidget although the library is still in the process.
    EXPECT_EQ(again.status.code, CMPI_RC_ERR_NOT_FOUND);
    ASSERT_TRUE(host().load_provider("FixtureWidget").ok());
    // This unload needs no force, so the busy state set under the previous host did not survive
    // the new start.
    EXPECT_TRUE(host().unload_provider("FixtureWidget").unloaded);
}

TEST_F(HostTest, RefusedProvidersGiveAClearErrorAndStayUnloaded)
{
    Host &h = host();
    // The broken providers are registered on top of the regular ones, which lets the test check
    // later that the regular ones still work.
    ASSERT_TRUE(
        h.load_registrations({cimhost_test::fixture_file("cimhost_fixture_broken.reg")}).ok());
    struct Case {
        const char *cls;
        const char *provider;
        const char *message_part;
    };
    const Case cases[] = {
        {"Fix_Null", "FixtureNull", "factory FixtureNull_Create_InstanceMI returned no MI"},
        {"Fix_BadStatus", "FixtureBadStatus",
         "factory FixtureBadStatus_Create_InstanceMI failed with CMPI_RC_ERR_FAILED: fixture "
         "refuses to start"},
        {"Fix_NoFactory", "FixtureNoFactory",
         "library has no factory FixtureNoFactory_Create_MethodMI"},
        {"Fix_NoLibrary", "FixtureNoLibrary", "libcimhost_fixture_absent.so"},
    };
    for (const Case &c : cases) {
        // The missing factory of Fix_NoFactory is the one for methods, so only a method call leads
        // to it. The other classes fail on an enumeration.
        Status st = std::string(c.cls) == "Fix_NoFactory"
                        ? h.invoke_method(fix(c.cls, "X"), "Ping").status
                        : h.enumerate_instances(fix(c.cls)).status;
        EXPECT_EQ(st.code, CMPI_RC_ERR_FAILED) << c.cls;
        EXPECT_NE(st.message.find(c.message_part), std::string::npos)
            << c.cls << ": " << st.message;
        EXPECT_NE(st.message.find(c.provider), std::string::npos) << st.message;
        // A failed load leaves nothing behind: the provider does not count as loaded, and a second
        // attempt fails again instead of finding a half-made entry.
        EXPECT_FALSE(h.is_loaded(c.provider));
        EXPECT_EQ(h.load_provider(c.provider).code, CMPI_RC_ERR_FAILED);
    }
    // Good providers of the same library are not disturbed.
    EXPECT_TRUE(h.enumerate_instance_names(fix("Fix_Widget")).status.ok());

    // Empty slots of a loaded MI are refused, not called.
    Status sparse = h.enumerate_instances(fix("Fix_Sparse")).status;
    // Here the load succeeds and only the operation is missing, hence NOT_SUPPORTED rather than
    // the general failure above. The successful unload at the end confirms that the provider was
    // loaded.
    EXPECT_EQ(sparse.code, CMPI_RC_ERR_NOT_SUPPORTED);
    EXPECT_EQ(sparse.message, "provider FixtureSparse has no enumerateInstances");
    EXPECT_EQ(h.get_instance(fix("Fix_Sparse", "S")).status.code, CMPI_RC_ERR_NOT_SUPPORTED);
    EXPECT_TRUE(h.unload_provider("FixtureSparse").unloaded);
}

TEST_F(HostTest, RequestsNobodyServesAreRefused)
{
    struct Case {
        ObjectPath path;
        bool method;
        CMPIrc code;
    };
    // The code tells how far the request got. An unknown class and an unknown namespace are told
    // apart, and a known class without a method provider gives NOT_SUPPORTED.
    const Case cases[] = {
        {fix("Fix_Unknown"), false, CMPI_RC_ERR_INVALID_CLASS},
        {ObjectPath("no/such", "Fix_Widget"), false, CMPI_RC_ERR_INVALID_NAMESPACE},
        {fix("Fix_Gadget", "G1"), true, CMPI_RC_ERR_NOT_SUPPORTED},
        {fix("", ""), false, CMPI_RC_ERR_INVALID_PARAMETER},
    };
    for (const Case &c : cases) {
        Status st = c.method ? host().invoke_method(c.path, "Ping").status
                             : host().get_instance(c.path).status;
        EXPECT_EQ(st.code, c.code) << c.path.to_string() << ": " << st.message;
        EXPECT_FALSE(st.message.empty());
    }
    MethodResult m = host().invoke_method(fix("Fix_Widget", "W1"), "NoSuchMethod");
    // The widget class does have a method provider, so the answer is about the method itself,
    // unlike the gadget case above.
    EXPECT_EQ(m.status.code, CMPI_RC_ERR_METHOD_NOT_FOUND);
}

TEST_F(HostTest, RequestsOnSeveralThreadsAtOnce)
{
    Host &h = host();
    // The association provider is loaded beforehand. The widget and gadget providers are left to
    // the requests, so their first load can happen while several threads ask at once.
    ASSERT_TRUE(h.load_provider("FixtureAssoc").ok());
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    // Odd threads enumerate gadgets and even ones traverse associations, and all of them also call
    // a method. With 6 threads of 40 rounds and two checks each, 480 results are tested. The
    // thread number is captured by value because the loop variable changes while the threads run.
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&h, &bad, t] {
            for (int i = 0; i < 40; ++i) {
                Result g = t % 2 ? h.enumerate_instances(fix("Fix_Gadget"))
                                 : h.associators(fix("Fix_Widget", "W1"));
                // The order of the tests matters: status and size are checked first, so index 1 is
                // read only when two instances exist.
                if (!g.status.ok() || g.instances.size() != 2 ||
                    g.instances[1].property("WidgetCount")->u != 2)
                    ++bad;
                MethodResult m = h.invoke_method(fix("Fix_Widget", "W1"), "CountFromThread");
                if (!m.status.ok() || m.return_value.u != 2)
                    ++bad;
            }
        });
    // Joining has to come before the counter is read and before the captured locals go out of
    // scope. Destroying a thread that is still joinable would end the process.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(HostTest, MalformedInputFilesNameFileAndLine)
{
    std::string reg = root_ + "/bad.reg";
    std::ofstream(reg) << "[Fix_Widget]\n   provider: FixtureWidget\n   colour: blue\n";
    Status st = host().load_registrations({reg});
    EXPECT_EQ(st.message, reg + ":3: unknown key 'colour'");

    std::string mof = root_ + "/bad.mof";
    std::ofstream(mof) << "class Fix_Broken {\n  string A;\n  uint99 B;\n};\n";
    st = host().load_mof({mof});
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(st.message.rfind(mof + ":3:", 0), 0u) << st.message;
}

} // namespace

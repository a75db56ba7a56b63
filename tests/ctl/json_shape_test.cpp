// Every verb of qeloftpctl with --json, over a root whose names, paths and
// values hold bytes that are not UTF-8: each output is one valid JSON
// object, and each kind of value has one shape across all verbs.
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ctl_process.h"
#include "qelo_test.h"
#include "strict_json.h"

namespace {

using qelo::test::CtlOutcome;

// A shape is the JSON type a member must have; has_shape gives each one its test.
enum class Shape { kNumber, kBoolean, kString, kNumberOrString, kArrayOfNumbers, kArrayOfStrings, kArrayOfObjects,
                   kObject, kAny };

// The shape of every member name that any verb prints.  A name missing here
// fails the test, so a new member is given its shape on purpose.
const std::map<std::string, Shape> kShapes = {
    // numbers
    {"max_upload_rate", Shape::kNumber}, {"max_download_rate", Shape::kNumber}, {"low_port", Shape::kNumber},
    {"high_port", Shape::kNumber}, {"max_conn_per_ip", Shape::kNumber}, {"timeout", Shape::kNumber},
    {"low", Shape::kNumber}, {"high", Shape::kNumber}, {"id", Shape::kNumber}, {"count", Shape::kNumber},
    // the FTP record's port is text: a number when it is one
    {"port", Shape::kNumberOrString},
    // switches
    {"trans_ext_ip", Shape::kBoolean}, {"flow_control", Shape::kBoolean}, {"anonymous_login", Shape::kBoolean},
    {"anonymous_chroot", Shape::kBoolean}, {"support_utf8", Shape::kBoolean}, {"xfer_log", Shape::kBoolean},
    {"enable_fxp", Shape::kBoolean}, {"user_chroot", Shape::kBoolean}, {"enabled", Shape::kBoolean},
    {"pxe_enable", Shape::kBoolean}, {"write", Shape::kBoolean}, {"allow_all_clients", Shape::kBoolean},
    {"home_share", Shape::kBoolean}, {"running", Shape::kBoolean}, {"reloaded", Shape::kBoolean},
    {"changed", Shape::kBoolean},
    // text
    {"anonymous_root", Shape::kString}, {"root", Shape::kString}, {"boot_loader", Shape::kString},
    {"range_start", Shape::kString}, {"range_end", Shape::kString}, {"rule", Shape::kString},
    {"kind", Shape::kString}, {"target", Shape::kString}, {"name", Shape::kString}, {"path", Shape::kString},
    {"user", Shape::kString}, {"option", Shape::kString}, {"service", Shape::kString}, {"action", Shape::kString},
    {"result", Shape::kString}, {"note", Shape::kString},
    {"tls", Shape::kString}, {"settings", Shape::kString}, {"diff", Shape::kString},
    // lists
    {"ids", Shape::kArrayOfNumbers}, {"names", Shape::kArrayOfStrings}, {"users", Shape::kArrayOfStrings},
    {"shares", Shape::kArrayOfStrings}, {"services", Shape::kArrayOfStrings}, {"rules", Shape::kArrayOfObjects},
    // nested
    {"service_mask", Shape::kObject},
    // an option's value: a number or a switch, as the option is
    {"value", Shape::kAny},
};

// Takes the type test as a pointer to a member function, so one loop serves numbers, strings and
// objects. An empty list passes, as it has no item of the wrong type.
bool all_of(const nlohmann::json &list, bool (nlohmann::json::*is)() const) {
    for (const auto &item : list)
        if (!(item.*is)())
            return false;
    return true;
}

bool has_shape(const nlohmann::json &value, Shape shape) {
    switch (shape) {
    case Shape::kNumber:
        // Integers only: 120 passes, while 120.0 and "120" fail.
        return value.is_number_integer();
    case Shape::kBoolean:
        return value.is_boolean();
    case Shape::kString:
        return value.is_string();
    case Shape::kNumberOrString:
        return value.is_number_integer() || value.is_string();
    case Shape::kArrayOfNumbers:
        // The array test comes first, and && stops there: iterating an object would walk its
        // values, so {"a": 1} could otherwise pass as a list of numbers.
        return value.is_array() && all_of(value, &nlohmann::json::is_number_integer);
    case Shape::kArrayOfStrings:
        return value.is_array() && all_of(value, &nlohmann::json::is_string);
    case Shape::kArrayOfObjects:
        return value.is_array() && all_of(value, &nlohmann::json::is_object);
    case Shape::kObject:
        return value.is_object();
    case Shape::kAny:
        return true;
    }
    // Reached only by a value that is no enumerator, since each case returns. Without a default
    // label, a compiler can warn when a new shape has no case.
    return false;
}

// Checks every member, at every depth, against its shape.
void expect_shapes(const nlohmann::json &object, const std::string &label) {
    // Names are looked up in one flat table whatever object they stand in, so a name used at two
    // depths must have the same shape at both.
    for (const auto &[name, value] : object.items()) {
        const auto shape = kShapes.find(name);
        if (shape == kShapes.end()) {
            ADD_FAILURE() << label << ": member '" << name << "' has no shape of its own";
            // With no shape to compare, the member and anything nested in it are skipped, but the
            // loop goes on, so one run reports the other unknown names of this object too.
            continue;
        }
        EXPECT_TRUE(has_shape(value, shape->second)) << label << ": " << name << " = " << value.dump();
        // Runs even after a failed shape check, so nested members are still examined.
        if (value.is_object())
            expect_shapes(value, label);
        // Lists are searched one level down: in {"rules": [{"id": 1}]} the id is checked as a
        // member, while plain items were already covered by the list's own shape.
        if (value.is_array())
            for (const auto &item : value)
                if (item.is_object())
                    expect_shapes(item, label);
    }
}

class JsonShapeTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        // Each odd byte breaks UTF-8 in its own way: FF never occurs in it, E9 opens a three-byte
        // sequence that the newline cuts off, and C3 needs a continuation byte where "(" stands.
        write_settings("ftpport=21\nftpanonymousroot=/share/Pub\xFFlic\nftplowport=55536\nftphighport=55663\n"
                       "ftpUserChroot=yes\nuserHomeEnable=yes\nftptimeout=120\n"
                       "tftpRoot=/share/tftp\xE9\ntftpPXEBootLoader=pxe\xC3(.0\n");
        write_service("ftpd", true);
        write_service("ftpd-ssl", false);
        write_service("sftp", true);
        // A stub that succeeds without doing anything, for a verb that runs this program from the
        // root.
        write_file("usr/qelo/bin/qelosshdutils", "#!/bin/sh\nexit 0\n", 0755);
        add_user("alice", 1000, 100, "/share/homes/alice");
        add_user("b\xE9la", 1001, 100, "/share/homes/b\xE9la");
        add_group("everyone", 100, "alice,b\xE9la");
        // The literal is split because a hex escape takes every hex digit that follows: in
        // "\xFFdia" the d would join the escape.
        add_group("m\xFF" "dia", 201, "alice");
        add_share("Caf\xE9", "/share/Caf\xE9");
        add_share("Media", "/share/Media");
        // The rules match the accounts above: users 1000 and 1001 and group 201. The last line has
        // no fields at all, so listing must also cope with a line that is not a rule.
        write_file("usr/qelo/etc/ftpchrootrule.conf",
                   "user:1000:/home\nuser:1001:/Caf\xE9/b\xE9la\ngroup:201:/Media/\xFF\nbroken\xFE\n");
    }

    CtlOutcome ctl(std::vector<std::string> args) const {
        // Both options go before the verb, so {"ftp", "show"} runs as --root ROOT --json ftp show.
        args.insert(args.begin(), {"--root", root(), "--json"});
        return qelo::test::run_qeloftpctl(args, root());
    }
};

TEST_F(JsonShapeTest, EveryVerbPrintsOneValidObjectWithOneShapePerKind) {
    // The verbs run in this order over one root, and some change what later ones find: ftpd-ssl is
    // enabled and then disabled, and chroot rules are added before they are deleted. Each must
    // succeed, so a new row belongs where the state it needs already exists. The bytes C0 AF are
    // an overlong form of "/", which strict UTF-8 forbids.
    const std::vector<std::vector<std::string>> verbs = {
        {"ftp", "show"},
        {"ftp", "set", "xfer_log=yes", "anonymous_root=/share/\xFE"},
        {"ftp", "option", "get", "timeout"},
        {"ftp", "option", "get", "fips"},
        {"ftp", "option", "set", "utf8", "on"},
        {"ftp", "pasv-range"},
        {"ftp", "shares"},
        {"ftp", "status"},
        {"ftp", "enable", "ftpd-ssl"},
        {"ftp", "reload", "--dry-run"},
        {"ftp", "disable", "ftpd-ssl"},
        {"chroot", "list"},
        {"chroot", "parse", "user:1001:/Caf\xE9/\xFF"},
        {"chroot", "format", "group", "201", "/Media/\xFF"},
        {"chroot", "name", "user:1001:/\xE9"},
        {"chroot", "path", "b\xE9la"},
        {"chroot", "path", "alice"},
        {"chroot", "add", "user", "b\xE9la", "/Caf\xE9/\xFF", "--first"},
        {"chroot", "set-home", "alice,b\xE9la"},
        {"chroot", "delete", "--uid", "1000"},
        {"chroot", "delete", "--user", "b\xE9la"},
        {"chroot", "delete-domain"},
        {"chroot", "set-home", "--clear"},
        {"sftp", "show"},
        {"sftp", "status"},
        {"sftp", "hup"},
        {"tftp", "show"},
        {"tftp", "set", "root=/srv/\xFF", "boot_loader=\xC0\xAF", "allow_all_clients=no", "range_start=10.0.0.1", "range_end=10.0.0.9"},
        {"tftp", "status"},
        {"tftp", "stop"},
    };
    for (const auto &verb : verbs) {
        // PrintToString quotes the arguments and escapes odd bytes, so the label stays readable in
        // a failure.
        const std::string label = testing::PrintToString(verb);
        const CtlOutcome result = ctl(verb);
        // Ends the whole test, not just this verb, since later verbs may build on what this one
        // changed.
        ASSERT_EQ(result.status, 0) << label << "\n" << result.err;
        // The first newline must be the last character: for "{}\n" both sides are 2, and a line
        // break further in gives a smaller index.
        EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << label << ": one line";
        // Must come before the parse, which throws on malformed text; here the test stops with the
        // verb and its output shown instead.
        ASSERT_TRUE(qelo::test::StrictJson::valid(result.out)) << label << "\n" << result.out;
        const nlohmann::json parsed = nlohmann::json::parse(result.out);
        // expect_shapes needs an object: for an array, items() would hand it indexes as member
        // names.
        ASSERT_TRUE(parsed.is_object()) << label;
        expect_shapes(parsed, label);
    }
}

}  // namespace

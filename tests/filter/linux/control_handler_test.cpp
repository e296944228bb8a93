/*
 * Tests ControlHandler, which answers each JSON request line from a local user through a callback.
 * Fakes stand in for the configuration store, the allowed users and the filter host. Each test
 * checks the answer object, which holds ok plus configuration, result or an error with code and
 * message. It also checks what reached the fakes: store.saves counts stores, and host.applied
 * lists configurations the host was asked to apply. Root and uids in users.uids may control;
 * anyone else is refused, except that activate answers needsApproval.
 */
#include "filter/linux/control_handler.h"

#include "filter/linux/fakes/fake_allowed_users.h"
#include "filter/linux/fakes/fake_configuration_store.h"
#include "filter/linux/fakes/fake_filter_host.h"

#include <gtest/gtest.h>

namespace halvo::filtersvc {
namespace {

using nlohmann::json;

// The fixture places kAllowedUid in users.uids; kStrangerUid is in no list.
constexpr uid_t kAllowedUid = 1000;
constexpr uid_t kStrangerUid = 1001;

// A save whose every field has the type the handler accepts, used as the one valid save.
const char *kSaveEnabled = R"({"request":"save","configuration":{"enabled":true,"localizedDescription":"Halvo",
  "providerConfiguration":{"filterSockets":true,"filterPackets":false,"vendorConfiguration":{"domains":["a.example"]}}}})";

class ControlHandlerTest : public ::testing::Test {
protected:
    ControlHandlerTest() { users.uids = {kAllowedUid}; }

    // Sends the line as uid, with the other identity field 1, and expects exactly one answer. If
    // none arrives, it returns a null json so the test can go on reporting failures.
    json ask(std::string_view line, uid_t uid = 0)
    {
        std::vector<std::string> answers;
        handler.handle(line, {uid, 1}, [&answers](std::string answer) { answers.push_back(std::move(answer)); });
        EXPECT_EQ(answers.size(), 1u) << line;
        return answers.empty() ? json() : json::parse(answers.front());
    }
    static std::string errorCode(const json &answer) { return answer["error"]["code"]; }

    FakeConfigurationStore store;
    FakeAllowedUsers users;
    FakeFilterHost host;
    ControlHandler handler{store, users, host};
};

TEST_F(ControlHandlerTest, rootAndAllowedUsersMayControlOthersAreRefused)
{
    for (uid_t uid : {uid_t(0), kAllowedUid}) {
        // Before any save, load answers a null configuration.
        EXPECT_EQ(ask(R"({"request":"load"})", uid), (json{{"ok", true}, {"configuration", nullptr}}));
        EXPECT_EQ(ask(R"({"request":"activate"})", uid)["result"], "completed");
    }
    EXPECT_EQ(ask(R"({"request":"activate"})", kStrangerUid), (json{{"ok", true}, {"result", "needsApproval"}}));
    for (const char *request : {R"({"request":"load"})", R"({"request":"status"})", kSaveEnabled}) {
        const json answer = ask(request, kStrangerUid);
        EXPECT_EQ(errorCode(answer), "notAuthorized");
        EXPECT_TRUE(answer["error"]["message"].get<std::string>().starts_with("not authorized"));
    }
    EXPECT_EQ(store.saves, 0);
    EXPECT_TRUE(host.applied.empty());
}

TEST_F(ControlHandlerTest, badRequestsGetTheirCodeAndChangeNothing)
{
    struct Row {
        const char *line;
        const char *code;
    };
    // Bad JSON, a non-object, or a missing or non-string request gives malformedRequest. A
    // well-formed but unknown request name gives unknownRequest. A save whose configuration is
    // missing, null or ill-typed gives invalidConfiguration, for example localizedDescription 5 or
    // filterSockets "on".
    const Row rows[] = {
        {"", "malformedRequest"},
        {"{\"request\":", "malformedRequest"},
        {"\"load\"", "malformedRequest"},
        {R"({"verb":"load"})", "malformedRequest"},
        {R"({"request":["load"]})", "malformedRequest"},
        {R"({"request":"reboot"})", "unknownRequest"},
        {R"({"request":"save"})", "invalidConfiguration"},
        {R"({"request":"save","configuration":null})", "invalidConfiguration"},
        {R"({"request":"save","configuration":{}})", "invalidConfiguration"},
        {R"({"request":"save","configuration":{"enabled":1}})", "invalidConfiguration"},
        {R"({"request":"save","configuration":{"enabled":true,"localizedDescription":5}})", "invalidConfiguration"},
        {R"({"request":"save","configuration":{"enabled":true,"providerConfiguration":[]}})", "invalidConfiguration"},
        {R"({"request":"save","configuration":{"enabled":true,"providerConfiguration":{"filterSockets":"on"}}})",
         "invalidConfiguration"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        const json answer = ask(row.line);
        EXPECT_EQ(answer["ok"], false);
        EXPECT_EQ(errorCode(answer), row.code);
    }
    EXPECT_EQ(store.saves, 0);
    EXPECT_TRUE(host.applied.empty());
}

TEST_F(ControlHandlerTest, saveStoresThenAppliesAndLoadAnswersWhatWasStored)
{
    // The save is stored first and then applied once. load returns exactly the stored object, and
    // status reports it along with running and a counters object.
    EXPECT_EQ(ask(kSaveEnabled), (json{{"ok", true}}));
    ASSERT_EQ(host.applied.size(), 1u);
    EXPECT_EQ(host.applied[0]["providerConfiguration"]["vendorConfiguration"]["domains"], json({"a.example"}));
    const json loaded = ask(R"({"request":"load"})")["configuration"];
    EXPECT_EQ(loaded, *store.stored);
    EXPECT_EQ(loaded["localizedDescription"], "Halvo");
    const json status = ask(R"({"request":"status"})");
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["configuration"], loaded);
    EXPECT_TRUE(status["counters"].is_object());

    // null description and provider configuration are allowed and stored as null
    EXPECT_EQ(ask(R"({"request":"save","configuration":{"enabled":false,"localizedDescription":null,"providerConfiguration":null}})"),
              (json{{"ok", true}}));
    EXPECT_EQ((*store.stored)["providerConfiguration"], nullptr);
}

TEST_F(ControlHandlerTest, storageFailureIsReportedAndTheProviderIsLeftAlone)
{
    // When storing fails, nothing is applied, and the store's detail is carried into the error
    // message.
    store.saveError = Error{ErrorCode::Io, "cannot sync /var/lib/halvo-filter/configuration.json.tmp: No space left"};
    const json answer = ask(kSaveEnabled);
    EXPECT_EQ(errorCode(answer), "storageFailed");
    EXPECT_NE(answer["error"]["message"].get<std::string>().find("No space left"), std::string::npos);
    EXPECT_TRUE(host.applied.empty());
}

TEST_F(ControlHandlerTest, aStartThatFailsAfterStoringSaysSo)
{
    // The apply fails after the store succeeded: the answer is startFailed, yet the stored
    // configuration stays, with saves at 1.
    host.applyError = Error{ErrorCode::Unavailable, "iptables-restore exited with 4"};
    const json answer = ask(kSaveEnabled);
    EXPECT_EQ(errorCode(answer), "startFailed");
    EXPECT_EQ(store.saves, 1);
}

TEST_F(ControlHandlerTest, savesRunOneAtATimeInArrivalOrder)
{
    // With finishAtOnce off, each apply waits for finishPending. The first finish lets the second
    // save be stored and start its own apply, and the second finish answers it: three answers in
    // all, status included.
    host.finishAtOnce = false;
    std::vector<std::string> answers;
    const auto collect = [&answers](std::string answer) { answers.push_back(std::move(answer)); };
    handler.handle(kSaveEnabled, {0, 1}, collect);
    handler.handle(R"({"request":"save","configuration":{"enabled":false}})", {0, 2}, collect);
    // Only the first save's apply is pending; the second save has not been stored yet.
    EXPECT_EQ(host.pendingCount(), 1u) << "the second save waits for the first start";
    EXPECT_EQ(store.saves, 1);
    handler.handle(R"({"request":"status"})", {0, 3}, collect);
    EXPECT_EQ(answers.size(), 1u) << "other requests are answered meanwhile";
    host.finishPending();
    EXPECT_EQ(store.saves, 2);
    EXPECT_EQ((*store.stored)["enabled"], false);
    host.finishPending();
    EXPECT_EQ(answers.size(), 3u);
    EXPECT_EQ(host.applied.size(), 2u);
    EXPECT_EQ(host.applied[1]["enabled"], false);
}

} // namespace
} // namespace halvo::filtersvc

// The setup model's background-service half: passes of refreshAgent() against a service manager
// and an agent that answer as each case says.

#include "ModelTesting.h"
#include "ScreenChanges.h"

#include "database/MoneyMoneyDatabase.h"
#include "model/SetupModel.h"
#include "look/BusyButton.h"
#include "look/CommandLine.h"
#include "windows/CheckRow.h"
#include "windows/SetupView.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"
#include "texts/AppLinuxTexts.h"
#include "texts/LocalizedText.h"

#include <QApplication>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <thread>

// Case tables name only the fields that differ from their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quillbrook::app {
namespace {

namespace fs = std::filesystem;
using apptest::await;
using apptest::FakeAgentService;
using apptest::processEventsUntil;
using testing::ScreenChanges;
using Status = platform::AgentService::Status;

// The build the services report as the app's own (see services()); agent() defaults to it, so a
// status made without a build counts as the same build, and the cases use "41" for another one.
constexpr const char *ownBuild = "42";

// Answers status and quit requests from scripts; once a script runs out, its last answer repeats.
class ScriptedAgent {
public:
    // Replaces the whole script, so a case run in a loop never inherits answers left from the one
    // before; the request counters are not reset here, which is why the table test reads
    // quitRequests() before each case.
    void setStatuses(std::vector<std::optional<agent::AgentStatus>> answers)
    {
        // The answers are read through the services' callbacks, which the late-result test shows
        // running while the test thread keeps processing events, so every access takes the mutex.
        std::lock_guard lock(m_mutex);
        m_statuses.assign(answers.begin(), answers.end());
    }
    void setQuits(std::vector<std::optional<bool>> answers)
    {
        std::lock_guard lock(m_mutex);
        m_quits.assign(answers.begin(), answers.end());
    }

    // Counts each request, even one that finds an empty script; an empty script answers nullopt,
    // which the cases treat as a silent agent.
    std::optional<agent::AgentStatus> status()
    {
        std::lock_guard lock(m_mutex);
        ++m_statusRequests;
        return next(m_statuses, std::optional<agent::AgentStatus>());
    }
    // An empty script answers nullopt, the same as an agent that gives no answer to the quit
    // request, as in the "does not answer the quit request" case.
    std::optional<bool> quitIfIdle()
    {
        std::lock_guard lock(m_mutex);
        ++m_quitRequests;
        return next(m_quits, std::optional<bool>());
    }

    // Cumulative over every script set on this object, so tests compare differences or start from
    // a fresh fixture.
    int statusRequests()
    {
        std::lock_guard lock(m_mutex);
        return m_statusRequests;
    }
    int quitRequests()
    {
        std::lock_guard lock(m_mutex);
        return m_quitRequests;
    }

private:
    // Pops the front only while more than one answer is left, so the last one repeats: the script
    // {nullopt, ours, nullopt} answers nullopt, ours, nullopt, nullopt, and so on, and an empty
    // script always answers `empty`.
    template <typename T> static T next(std::deque<T> &script, T empty)
    {
        if (script.empty())
            return empty;
        T answer = script.front();
        if (script.size() > 1)
            script.pop_front();
        return answer;
    }

    std::mutex m_mutex;
    std::deque<std::optional<agent::AgentStatus>> m_statuses;
    std::deque<std::optional<bool>> m_quits;
    int m_statusRequests = 0;
    int m_quitRequests = 0;
};

// Builds the status an agent reports: a nullopt path means no bundle path, and a nullopt build
// differs from ownBuild, as the "a build absent on one side only differs" case expects.
agent::AgentStatus agent(std::optional<std::string> path, std::optional<std::string> build = ownBuild,
                  std::vector<std::string> clients = {}, std::optional<bool> replaced = std::nullopt)
{
    agent::AgentStatus status;
    status.version = "1.0";
    // Each client name becomes its own session with the same date, duplicates included; the "B, A,
    // B" case relies on this and expects the repair to name A and B once each.
    for (const auto &client : clients)
        status.sessions.push_back(agent::AgentStatus::Session{client, agent::AgentStatus::referenceDate});
    status.bundlePath = std::move(path);
    status.build = std::move(build);
    status.replaced = replaced;
    return status;
}

// Shows the window, which sets up the agent and polls it, and gives the database row its "Check".
void showSetUp(SetupModel &model, SetupView &view)
{
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    // Showing the window starts the model's polling; waiting for it keeps the later access and
    // database changes from landing before the set-up.
    processEventsUntil([&] { return model.isPollingAgent(); });
    // A failed database state gives the database row the "Check" button that the focus tests reach
    // with Tab and that focus falls back to.
    model.setAccess(MoneyMoneyLocation::Access::granted);
    model.setDatabase(DatabaseState::failed("It broke."));
}

class SetupModelAgentTest : public ::testing::Test {
protected:
    // Builds fresh services for each model and copies the current agentService pointer, so a test
    // that replaces agentService must do so before building its model; the callbacks capture this,
    // so `scripted` and `active` are shared by every model of one test.
    SetupServices services(bool transient = false)
    {
        SetupServices services;
        services.agentService = agentService;
        // The timeout the model passes is ignored: answers come from the script at once, or, in
        // the late-result test, from a callback that sleeps.
        services.agentStatus = [this](std::chrono::nanoseconds) { return scripted.status(); };
        services.quitIfIdle = [this](std::chrono::nanoseconds) { return scripted.quitIfIdle(); };
        // A file that does not exist in the temporary folder, which is why setUpAgent's refresh
        // reports databaseNotFound.
        services.location = MoneyMoneyLocation{folder.path() / "missing.sqlite"};
        services.database = MoneyMoneyDatabase::create([] { return AccountAccess::all(); },
                                                        SnapshotManager(services.location, folder.path() / "snapshots"));
        // The same string that agent(ownFolder()) puts in the bundle path, so those statuses come
        // from this copy, while "/opt/other-quillbrook" comes from another one.
        services.programFolder = ownFolder();
        services.build = ownBuild;
        // True only for the AppImage case, where the expected repair is moveToApplications and
        // nothing is registered.
        services.transientLocation = transient;
        // Read on each poll; the polling test switches it off and on to stop and resume the status
        // requests.
        services.applicationActive = [this] { return active.load(); };
        services.preferencesDomain = "io.corvantis.quillbrook.test";
        // Short pauses keep each pass in milliseconds; the focus test notes the app's own period
        // of 5 s.
        services.quitPause = std::chrono::milliseconds(10);
        services.pollPeriod = std::chrono::milliseconds(20);
        return services;
    }

    std::string ownFolder() const { return fs::canonical(folder.path()).string(); }

    support::TemporaryFolder folder{"quillbrook-agent-model"};
    // Starts enabled; tests that need another registration either set its status or replace the
    // pointer before building a model.
    std::shared_ptr<FakeAgentService> agentService = std::make_shared<FakeAgentService>(Status::enabled);
    ScriptedAgent scripted;
    // Atomic because the applicationActive callback may read it while the test writes it.
    std::atomic<bool> active{true};
};

TEST_F(SetupModelAgentTest, PassesReplaceOrRepairTheAgentAsItsAnswersDemand)
{
    const std::string own = ownFolder();
    const std::string other = "/opt/other-quillbrook";
    const agent::AgentStatus ours = agent(own);
    // Defaults stand for the plain outcome: an enabled registration, one pass, no repair, no
    // service changes, no quit requests and no recorded status.
    struct Case {
        const char *name;
        Status registration = Status::enabled;
        bool transient = false;
        std::vector<std::optional<agent::AgentStatus>> statuses;
        std::vector<std::optional<bool>> quits;
        int passes = 1;
        std::optional<AgentRepair> repair;
        std::vector<std::string> changes;
        int quitRequests = 0;
        std::optional<agent::AgentStatus> info;
    };
    // Worked example, "another build without sessions accepts the quit": the first pass reads
    // build "41", not "42", with no sessions, asks the agent to quit, is told yes, and keeps the
    // next answer, ours, as the agent's info.
    const std::vector<Case> cases = {
        {.name = "healthy", .statuses = {ours}, .info = ours},
        {.name = "requires approval: nothing is contacted",
         .registration = Status::requiresApproval,
         .statuses = {ours},
         .passes = 2},
        {.name = "not registered: nothing is contacted", .registration = Status::notRegistered, .statuses = {ours}},
        {.name = "silent once: no repair yet", .statuses = {std::nullopt}},
        {.name = "silent twice: one re-registration, still silent: failed",
         .statuses = {std::nullopt},
         .passes = 2,
         .repair = AgentRepair::failedRepair(),
         .changes = {"unregister", "register"}},
        {.name = "silent four times: failed again, never a second re-registration",
         .statuses = {std::nullopt},
         .passes = 4,
         .repair = AgentRepair::failedRepair(),
         .changes = {"unregister", "register"}},
        {.name = "an answer in between resets the count",
         .statuses = {std::nullopt, ours, std::nullopt},
         .passes = 3},
        {.name = "silent twice, answers after the re-registration",
         .statuses = {std::nullopt, std::nullopt, ours},
         .passes = 2,
         .changes = {"unregister", "register"},
         .info = ours},
        {.name = "running from an AppImage mount: nothing is registered",
         .transient = true,
         .statuses = {std::nullopt},
         .passes = 2,
         .repair = AgentRepair::moveToApplications()},
        {.name = "another copy serving B, A and B again",
         .statuses = {agent(other, ownBuild, {"B", "A", "B"})},
         .repair = AgentRepair::waitingForClients({"A", "B"}, true),
         .info = agent(other, ownBuild, {"B", "A", "B"})},
        {.name = "another build without sessions accepts the quit: the next answer is kept",
         .statuses = {agent(own, "41"), ours},
         .quits = {true},
         .quitRequests = 1,
         .info = ours},
        {.name = "replaced, no sessions, refuses to quit: re-registered",
         .statuses = {agent(own, ownBuild, {}, true)},
         .quits = {false},
         .changes = {"unregister", "register"},
         .quitRequests = 1,
         .info = agent(own, ownBuild, {}, true)},
        {.name = "another build does not answer the quit request: re-registered",
         .statuses = {agent(own, "41"), ours},
         .quits = {std::nullopt},
         .changes = {"unregister", "register"},
         .quitRequests = 1,
         .info = ours},
        {.name = "no bundle path, no sessions: asked to quit, never another copy",
         .statuses = {agent(std::nullopt), ours},
         .quits = {true},
         .quitRequests = 1,
         .info = ours},
        {.name = "no bundle path with a session",
         .statuses = {agent(std::nullopt, ownBuild, {"Claude"})},
         .repair = AgentRepair::waitingForClients({"Claude"}, false),
         .info = agent(std::nullopt, ownBuild, {"Claude"})},
        {.name = "another copy without sessions: re-registered without a quit request",
         .statuses = {agent(other), ours},
         .changes = {"unregister", "register"},
         .info = ours},
        {.name = "another copy stays after the one re-registration: reported only while silent",
         .statuses = {agent(other)},
         .passes = 2,
         .changes = {"unregister", "register"},
         .info = agent(other)},
        {.name = "a build absent on one side only differs",
         .statuses = {agent(own, std::nullopt), ours},
         .quits = {true},
         .quitRequests = 1,
         .info = ours},
    };
    // One model and one fake service per case, so the recorded changes start empty for each.
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        agentService = std::make_shared<FakeAgentService>(testCase.registration);
        scripted.setStatuses(testCase.statuses);
        scripted.setQuits(testCase.quits);
        // quitRequests() counts over all cases, so only the difference belongs to this one.
        const int quitsBefore = scripted.quitRequests();
        // Built after the service is replaced, so services() hands this case's fake to the model.
        SetupModel model(services(testCase.transient), false);

        // Each pass is awaited to its end, so silences are counted in order: two silent passes
        // re-register once, four still only once.
        for (int pass = 0; pass < testCase.passes; ++pass)
            await([&](auto done) { model.refreshAgent(done); });

        // The registration the case starts with is expected back even in cases that unregister and
        // register again.
        EXPECT_EQ(model.agentStatus(), testCase.registration);
        EXPECT_EQ(model.agentRepair(), testCase.repair);
        EXPECT_EQ(agentService->changes(), testCase.changes);
        EXPECT_EQ(scripted.quitRequests() - quitsBefore, testCase.quitRequests);
        // The last status kept: in the "another copy stays" case the other copy's answer is kept
        // after the re-registration.
        EXPECT_EQ(model.agentInfo(), testCase.info);
    }
}

// A repair and info set beforehand must be cleared by a pass, for each non-enabled status, without
// one status request.
TEST_F(SetupModelAgentTest, OnlyAnEnabledAgentIsAskedForItsStatus)
{
    scripted.setStatuses({agent(ownFolder())});
    for (const Status status : {Status::notRegistered, Status::requiresApproval, Status::notFound}) {
        agentService->setStatus(status);
        SetupModel model(services(), false);
        model.setAgentRepair(AgentRepair::failedRepair());
        model.setAgentInfo(agent(ownFolder()));
        await([&](auto done) { model.refreshAgent(done); });
        EXPECT_FALSE(model.agentInfo());
        EXPECT_FALSE(model.agentRepair());
    }
    // Summed over all three models, so no status was asked for in any of them.
    EXPECT_EQ(scripted.statusRequests(), 0);
}

// The first failing enable sets the error and emits once; a second failure with the same text
// emits nothing more; a success clears the error and emits again, bringing the count to 2.
TEST_F(SetupModelAgentTest, EnablingRecordsTheFailureAndTheStatusAndASuccessClearsIt)
{
    agentService->setStatus(Status::notRegistered);
    agentService->setRegisterFailure("Failed to connect to bus: No medium found");
    SetupModel model(services(), false);
    int errors = 0;
    // Counts every emission, to show that an unchanged error is not announced again.
    QObject::connect(&model, &SetupModel::agentErrorChanged, [&] { ++errors; });

    await([&](auto done) { model.enableAgent(done); });
    EXPECT_EQ(model.agentError(), QString("Failed to connect to bus: No medium found"));
    EXPECT_EQ(model.agentStatus(), Status::notRegistered);

    await([&](auto done) { model.enableAgent(done); });
    // Still 1: the second failure's text equals the first.
    EXPECT_EQ(errors, 1);

    agentService->setRegisterFailure(std::nullopt);
    await([&](auto done) { model.enableAgent(done); });
    EXPECT_FALSE(model.agentError());
    EXPECT_EQ(model.agentStatus(), Status::enabled);
    EXPECT_EQ(errors, 2);
}

// A service that is not enabled always says why: a registration that went through but enabled
// nothing, a service disabled since, no user manager. A registration's own failure stays until one
// succeeds; the row shows the model's text under its red cross.
TEST_F(SetupModelAgentTest, AServiceThatIsNotEnabledSaysWhy)
{
    const QString notEnabled =
        "systemd does not report the background service as enabled. Press Enable to register it; if it stays off, "
        "this command tells why: systemctl --user status io.corvantis.quillbrook.agent.socket";
    // The text for a manager that cannot be reached, expected after the status turns notFound.
    const QString offline = platform::AgentService::offlineText;
    agentService->setStatus(Status::notRegistered);
    // systemctl answers every step, yet the socket does not come out enabled.
    agentService->onRegister([this] { agentService->setStatus(Status::notRegistered); });
    SetupModel model(services(), false);
    SetupView view(model);

    await([&](auto done) { model.enableAgent(done); });
    EXPECT_EQ(agentService->changes(), (std::vector<std::string>{"register"}));
    EXPECT_EQ(model.agentStatus(), Status::notRegistered);
    EXPECT_EQ(model.agentError(), notEnabled);
    // The row is rebuilt through events, so the test waits for its "Enable" button before reading
    // it.
    processEventsUntil([&] { return view.agentRow()->button("Enable") != nullptr; });
    EXPECT_EQ(view.agentRow()->state(), CheckRow::State::failed);
    EXPECT_EQ(view.agentRow()->detail(), notEnabled);
    // The command it ends with stands apart, with a copy button.
    EXPECT_EQ(view.agentRow()->commandLine()->text(), "systemctl --user status io.corvantis.quillbrook.agent.socket");

    // Each step changes the fake, runs a refresh or an enable on the same model and view, and
    // names the error then expected; state carries over from step to step.
    struct Step {
        const char *name;
        std::function<void()> change;
        std::function<void(SetupModel::Done)> operation;
        std::optional<QString> error;
    };
    // Wrappers that let every step's operation be awaited alike.
    const auto refresh = [&](SetupModel::Done done) { model.refreshAgent(std::move(done)); };
    const auto enable = [&](SetupModel::Done done) { model.enableAgent(std::move(done)); };
    // "its failure outlasts a pass": after the masked registration, a refresh that still finds
    // notRegistered keeps "Unit file is masked." rather than the notEnabled text.
    const std::vector<Step> steps = {
        {"no user manager any more", [&] { agentService->setStatus(Status::notFound); }, refresh, offline},
        {"a manager again, nothing enabled", [&] { agentService->setStatus(Status::notRegistered); }, refresh,
         notEnabled},
        {"a registration that fails", [&] { agentService->setRegisterFailure("Unit file is masked."); }, enable,
         "Unit file is masked."},
        {"its failure outlasts a pass", [] {}, refresh, "Unit file is masked."},
        {"a registration that works",
         [&] {
             // Clears both the failure and the hook, so the next registration leaves the fake
             // enabled.
             agentService->setRegisterFailure(std::nullopt);
             agentService->onRegister({});
         },
         enable, std::nullopt},
        {"disabled by hand since", [&] { agentService->setStatus(Status::notRegistered); }, refresh, notEnabled},
        {"enabled by hand again", [&] { agentService->setStatus(Status::enabled); }, refresh, std::nullopt},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        await(step.operation);
        EXPECT_EQ(model.agentError(), step.error);
        // An enabled row has no failure detail to compare; any other state must show failed, with
        // an empty detail where no error is expected.
        if (model.agentStatus() != Status::enabled) {
            EXPECT_EQ(view.agentRow()->state(), CheckRow::State::failed);
            EXPECT_EQ(view.agentRow()->detail(), step.error.value_or(QString()));
        }
    }
}

TEST_F(SetupModelAgentTest, SetUpRegistersOnlyAnAgentThatIsNotRegisteredOrNotFound)
{
    scripted.setStatuses({agent(ownFolder())});
    // Only notRegistered and notFound lead to a register call; an enabled or approval-pending
    // service is left as it is.
    const std::vector<std::pair<Status, std::vector<std::string>>> cases = {
        {Status::notRegistered, {"register"}},
        {Status::notFound, {"register"}},
        {Status::enabled, {}},
        {Status::requiresApproval, {}},
    };
    for (const auto &[status, changes] : cases) {
        // Cast to int so the trace can print the status.
        SCOPED_TRACE(static_cast<int>(status));
        agentService = std::make_shared<FakeAgentService>(status);
        SetupModel model(services(), false);
        await([&](auto done) { model.setUpAgent(done); });
        EXPECT_EQ(agentService->changes(), changes);
        // refresh() ran: access was probed, and the agent state read after the registration.
        EXPECT_EQ(model.access(), MoneyMoneyLocation::Access::databaseNotFound);
        // After a registration the fake reports enabled; otherwise the status is left as the case
        // set it.
        EXPECT_EQ(model.agentStatus(), changes.empty() ? status : Status::enabled);
    }
}

TEST_F(SetupModelAgentTest, PollingAsksOnlyWhileTheAppIsActiveAndStopsWhenCancelled)
{
    scripted.setStatuses({agent(ownFolder())});
    SetupModel model(services(), false);

    // Inactive before polling starts, so the polls that follow must not reach the agent.
    active = false;
    model.pollAgent();
    // Polling counts as on even while every pass is skipped for an inactive app.
    EXPECT_TRUE(model.isPollingAgent());
    const auto before = agentService->calls().size();
    QElapsedTimer timer;
    timer.start();
    // About seven poll periods of 20 ms, with no call to the service or the agent expected.
    processEventsUntil([&] { return timer.elapsed() > 150; });
    EXPECT_EQ(agentService->calls().size(), before);
    EXPECT_EQ(scripted.statusRequests(), 0);

    active = true;
    // Two status requests show that polling resumes by itself once the app is active again.
    processEventsUntil([&] { return scripted.statusRequests() >= 2; });

    model.stopPollingAgent();
    EXPECT_FALSE(model.isPollingAgent());
    // A pass already under way may end; none starts after it.
    timer.restart();
    // The first wait lets a pass that had already started reach its end before the count is taken.
    processEventsUntil([&] { return timer.elapsed() > 100; });
    const int stopped = scripted.statusRequests();
    timer.restart();
    // The second wait spans about seven more periods; any status request in it would be a pass
    // started after stopping.
    processEventsUntil([&] { return timer.elapsed() > 150; });
    EXPECT_EQ(scripted.statusRequests(), stopped);

    // A model built with true as its second argument does not start polling.
    SetupModel demo(services(), true);
    demo.pollAgent();
    EXPECT_FALSE(demo.isPollingAgent());
}

TEST_F(SetupModelAgentTest, StateBeforeTheFirstWaitIsSetAtOnceAndLateResultsAreDropped)
{
    auto model = std::make_unique<SetupModel>(services(), false);
    model->checkDatabase();
    // The checking state is set at once, before any wait, so the view can show it without a pass.
    EXPECT_EQ(model->database().kind, DatabaseState::Kind::checking);
    await([&](auto done) { model->refreshAgent(done); });

    // The agent answers only after the model is gone: nothing is applied, nothing crashes.
    std::atomic<bool> asked = false;
    std::atomic<bool> answered = false;
    SetupServices slow = services();
    // The answer is made before the test may end: once `answered` is set, the test and its folder
    // may be gone.
    const std::optional<agent::AgentStatus> answer = agent(ownFolder());
    // Captures the two flags by reference, so they must outlive the call; the test waits for
    // `answered` before it returns.
    slow.agentStatus = [&asked, &answered, answer](std::chrono::nanoseconds) {
        asked = true;
        // Long enough that the model is destroyed while this answer is still pending.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::optional<agent::AgentStatus> result = answer;
        answered = true;
        return result;
    };
    model = std::make_unique<SetupModel>(slow, false);
    // Started without a completion callback, since the model will be gone when the answer comes.
    model->refreshAgent();
    // Waits until the pass has reached the agent, so the reset below falls in the middle of it.
    processEventsUntil([&] { return asked.load(); });
    model.reset();
    processEventsUntil([&] { return answered.load(); });
    QElapsedTimer timer;
    timer.start();
    // Gives a late delivery of the answer 50 ms of events in which to arrive and be dropped
    // without touching the destroyed model.
    processEventsUntil([&] { return timer.elapsed() > 50; });
}

// A read-only /usr is a proper install; only a place that vanishes with the app is not.
TEST(SetupServicesTest, OnlyAnAppImageMountIsATransientLocation)
{
    // Both variables are unset for this test, so only the folder itself can make a location
    // transient.
    const support::ScopedEnvironment noImage{"APPIMAGE", std::nullopt};
    const support::ScopedEnvironment noMount{"APPDIR", std::nullopt};
    EXPECT_FALSE(SetupServices::isTransientLocation("/usr/lib/quillbrook"));
    // A folder named mount_points, without the dot that starts a .mount_ folder, is not a mount.
    EXPECT_FALSE(SetupServices::isTransientLocation("/opt/mount_points/quillbrook"));
    EXPECT_TRUE(SetupServices::isTransientLocation("/tmp/.mount_QuillbAbC123/usr/lib/quillbrook"));

}

// An editor started from its own AppImage (Cursor's) passes APPIMAGE and APPDIR to every program it
// starts: only a program inside that image's mount runs from a temporary place.
TEST(SetupServicesTest, AnAppImageCountsOnlyForAProgramInsideItsMount)
{
    struct Case {
        const char *name;
        std::optional<std::string> image;
        std::optional<std::string> mount;
        std::string folder;
        bool transient;
    };
    // "a sibling that only starts like the mount": /opt/appimage-other begins with the text
    // /opt/appimage but is not inside that folder, so it does not count; a trailing slash on
    // APPDIR still matches the mount itself.
    const std::vector<Case> cases = {
        {"installed, started by Cursor's AppImage", "/home/u/Apps/Cursor.AppImage", "/tmp/.mount_CursorXy12",
         "/usr/lib/quillbrook", false},
        {"installed, APPIMAGE without its mount", "/home/u/Apps/Cursor.AppImage", std::nullopt, "/usr/lib/quillbrook",
         false},
        {"installed, a relative APPDIR", "/home/u/Apps/Cursor.AppImage", "mount", "/usr/lib/quillbrook", false},
        {"a sibling that only starts like the mount", "/home/u/Q.AppImage", "/opt/appimage",
         "/opt/appimage-other/usr/bin", false},
        {"Quillbrook's own image, mounted elsewhere", "/home/u/Quillbrook.AppImage", "/run/appimage/q1",
         "/run/appimage/q1/usr/lib/quillbrook", true},
        {"the mount itself", "/home/u/Quillbrook.AppImage", "/run/appimage/q1/", "/run/appimage/q1", true},
        {"a .mount_ folder, whatever is set", std::nullopt, std::nullopt, "/tmp/.mount_QuillbAbC123/usr/bin", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Sets or unsets each variable for this case only; nullopt unsets it.
        const support::ScopedEnvironment image{"APPIMAGE", c.image};
        const support::ScopedEnvironment mount{"APPDIR", c.mount};
        EXPECT_EQ(SetupServices::isTransientLocation(c.folder), c.transient);
    }
}

// "Enable" shows that it works, then the row shows the outcome, also when nothing changed.
TEST_F(SetupModelAgentTest, EnableShowsItWorksThenTheOutcome)
{
    agentService->setStatus(Status::notRegistered);
    agentService->setRegisterFailure("Failed to connect to bus: No medium found");
    SetupModel model(services(), false);
    // A pass first, so the row shows the failed service with its "Enable" button.
    await([&](auto done) { model.refreshAgent(done); });
    SetupView view(model);
    // The second attempt fails with the same text, and the row must still show the outcome
    // although nothing changed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QPushButton *enable = view.agentRow()->button("Enable");
        ASSERT_NE(enable, nullptr) << attempt;
        enable->click();
        // The busy text appears at once on click, before any event is processed.
        EXPECT_EQ(enable->text(), "Enabling…");
        // Busy, not disabled: a disabled button would hand its focus on.
        EXPECT_TRUE(static_cast<BusyButton *>(enable)->isBusy());
        EXPECT_TRUE(enable->isEnabled());
        EXPECT_FALSE(enable->isHidden());
        // Waits until the outcome has arrived and the row offers "Enable" again.
        processEventsUntil([&] { return view.agentRow()->button("Enable") != nullptr; });
        ASSERT_NE(view.agentRow()->button("Enable"), nullptr) << attempt;
        EXPECT_TRUE(view.agentRow()->button("Enable")->isEnabled());
        EXPECT_FALSE(static_cast<BusyButton *>(view.agentRow()->button("Enable"))->isBusy());
        // The registration failure's text reaches the row's detail after each attempt.
        EXPECT_TRUE(view.agentRow()->detail().contains("No medium found")) << view.agentRow()->detail().toStdString();
    }
}

// A keyboard user Tabs to a row's button and reads the row before pressing it, while the agent is
// polled (every 20 ms here, every 5 s in the app) and an activation of the app shows the catalogue
// and the database again as they were: the button keeps the focus, nothing in the window is
// replaced or drawn otherwise, and Space presses the button the user reached.
TEST_F(SetupModelAgentTest, AButtonReachedWithTheKeyboardKeepsTheFocusThroughPolls)
{
    agentService->setStatus(Status::notRegistered);
    agentService->setRegisterFailure("Failed to connect to bus: No medium found");
    SetupModel model(services(), false);
    SetupView view(model);
    // Set up as the window does when it shows, then polled.
    showSetUp(model, view);
    // Sorted by address, so two lists compare equal only if no widget was added, removed or
    // replaced, whatever their order in the tree.
    const auto widgets = [&view] {
        QList<QWidget *> all = view.findChildren<QWidget *>();
        std::sort(all.begin(), all.end());
        return all;
    };
    // Clears the focus and presses Tab at most 20 times from the focused widget, or from the view
    // when none has it; returns whether the wanted control was reached.
    const auto reachWithTab = [&view](const QWidget *control) {
        if (QWidget *focused = QApplication::focusWidget())
            focused->clearFocus();
        for (int step = 0; step < 20 && QApplication::focusWidget() != control; ++step)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &view, Qt::Key_Tab);
        return QApplication::focusWidget() == control;
    };
    for (const auto &[row, text] : {std::pair{view.databaseRow(), "Check"}, std::pair{view.agentRow(), "Enable"},
                                    std::pair{view.sharingRow(), "Settings…"}}) {
        SCOPED_TRACE(text);
        // A QPointer, so a button deleted by a rebuild shows up as null instead of a dangling
        // pointer.
        const QPointer<QPushButton> button = row->button(text);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(reachWithTab(button));
        QApplication::processEvents();
        const QList<QWidget *> before = widgets();
        // Grabbed before the polls, to compare pixel for pixel afterwards.
        const QImage shown = view.grab().toImage();

        const std::size_t polled = agentService->calls().size();
        // Three more calls to the fake service show that polls ran while the focus rested on the
        // button.
        processEventsUntil([&] { return agentService->calls().size() >= polled + 3; });
        // Sets the catalogue and database to what they already are, as an activation of the app
        // does.
        model.setCatalog(model.catalog());
        model.setDatabase(model.database());
        QApplication::processEvents();

        ASSERT_FALSE(button.isNull());
        EXPECT_EQ(QApplication::focusWidget(), button.data());
        EXPECT_EQ(widgets(), before);
        EXPECT_TRUE(view.grab().toImage() == shown);
    }
    // Space presses "Enable", not the "Check" the focus used to fall back to.
    ASSERT_TRUE(reachWithTab(view.agentRow()->button("Enable")));
    const std::size_t polled = agentService->calls().size();
    processEventsUntil([&] { return agentService->calls().size() >= polled + 3; });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    processEventsUntil([&] { return agentService->changes().size() >= 2; });
    // One register comes from the set-up when the window showed, the other from Space on "Enable".
    EXPECT_EQ(agentService->changes(), (std::vector<std::string>{"register", "register"}));
    // The database state is still the failed one set in the set-up, so "Check" was not pressed.
    EXPECT_EQ(model.database().kind, DatabaseState::Kind::failed);
}


// A poll that finds the state on show changes nothing on screen, in every state of the agent row:
// no part is shown, hidden, moved or laid out again, the window keeps its height, and the button the
// keyboard reached keeps the focus (the row's own, else the database row's "Check").
TEST_F(SetupModelAgentTest, APollThatFindsTheStateOnShowChangesNothingOnScreen)
{
    const std::string own = ownFolder();
    struct Case {
        const char *name;
        Status registration = Status::enabled;
        std::optional<std::string> registerFailure;
        std::vector<std::optional<agent::AgentStatus>> statuses;
        std::vector<std::optional<bool>> quits;
        // Passes after the window's own set-up that bring the row to its state.
        int arrange = 0;
        // The state the row must reach and keep through the polls.
        CheckRow::State state = CheckRow::State::ok;
        std::optional<QString> detail;
        // The row's button; none: the focus is on "Check" of the database row.
        const char *button = nullptr;
        // Passes that find the same state again.
        int polls = 4;
    };
    // "starting": the set-up pass reads build "41", asks it to quit, is told yes, and then hears
    // nothing; polls is 1 because a second silence would begin the repair and change the row.
    const std::vector<Case> cases = {
        {.name = "not enabled",
         .registration = Status::notRegistered,
         .registerFailure = "Failed to connect to bus: No medium found",
         .statuses = {agent(own)},
         .state = CheckRow::State::failed,
         .detail = "Failed to connect to bus: No medium found",
         .button = "Enable"},
        // The window's set-up found it silent once; the second silence re-registers it, in vain.
        {.name = "does not start",
         .statuses = {std::nullopt},
         .arrange = 1,
         .state = CheckRow::State::failed,
         .detail = localized(AppLinuxTexts::serviceDoesNotStart),
         .button = "Enable"},
        {.name = "waiting for sessions",
         .statuses = {agent("/opt/other-quillbrook", ownBuild, {"Claude"})},
         .state = CheckRow::State::warning},
        // An agent of another build made way and its successor does not answer yet; the next
        // silence would start the repair, so one pass finds this state.
        {.name = "starting",
         .statuses = {agent(own, "41"), std::nullopt},
         .quits = {true},
         .state = CheckRow::State::pending,
         .detail = "Starting…",
         .polls = 1},
        {.name = "running",
         .statuses = {agent(own, ownBuild, {"Claude"})},
         .state = CheckRow::State::ok,
         .detail = SetupView::sessionSummary(agent(own, ownBuild, {"Claude"}))},
    };
    // Active before each window is made and while it shows, the app is not activated anew, which
    // would refresh the model: the test's own passes are the only ones besides the set-up's.
    QWidget keeper;
    // Keeps one window of the app active between cases, so making and showing each view does not
    // activate the app anew.
    keeper.show();
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Reactivated for each case, since the previous case's view took the activation while it
        // showed.
        keeper.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&keeper));
        // A fresh fake and scripts for each case, set before the model is built so services()
        // hands this fake over.
        agentService = std::make_shared<FakeAgentService>(testCase.registration);
        agentService->setRegisterFailure(testCase.registerFailure);
        scripted.setStatuses(testCase.statuses);
        scripted.setQuits(testCase.quits);
        SetupServices polledByTheTest = services();
        // A period of an hour, so the timer never polls during the case and the test's own passes
        // are the only ones besides the set-up's.
        polledByTheTest.pollPeriod = std::chrono::hours(1);
        SetupModel model(polledByTheTest, false);
        SetupView view(model);
        showSetUp(model, view);
        // The extra passes bring the row to its state; "does not start" needs one more silence
        // after the set-up's.
        for (int pass = 0; pass < testCase.arrange; ++pass)
            await([&](auto done) { model.refreshAgent(done); });
        QApplication::processEvents();
        CheckRow *row = view.agentRow();
        ASSERT_EQ(row->state(), testCase.state);
        if (testCase.detail) {
            ASSERT_EQ(row->detail(), *testCase.detail);
        }
        // With no row button named, the focus goes to the database row's "Check".
        QPushButton *button = testCase.button ? row->button(testCase.button) : view.databaseRow()->button("Check");
        ASSERT_NE(button, nullptr);
        // Focused with the Tab reason, as the keyboard would give it.
        button->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), button);

        QList<QWidget *> parts = view.findChildren<QWidget *>();
        std::sort(parts.begin(), parts.end());
        const QSize sizeHint = view.sizeHint();
        const int height = view.height();
        // Records what changes on the view from here on; the test expects nothing to be seen.
        ScreenChanges changes(&view);
        for (int poll = 0; poll < testCase.polls; ++poll)
            await([&](auto done) { model.refreshAgent(done); });
        QApplication::processEvents();

        EXPECT_EQ(changes.seen(), std::vector<std::string>{});
        EXPECT_EQ(QApplication::focusWidget(), button);
        EXPECT_EQ(row->state(), testCase.state);
        QList<QWidget *> after = view.findChildren<QWidget *>();
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, parts);
        // The size hint and the height must not change, so no row grew or shrank.
        EXPECT_EQ(view.sizeHint(), sizeHint);
        EXPECT_EQ(view.height(), height);
    }
}

} // namespace
} // namespace quillbrook::app

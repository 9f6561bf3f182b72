#pragma once

// Helpers for the setup model's tests: waiting for its asynchronous operations on this (the GUI)
// thread, and a service manager that does what the test says.

#include "model/SetupModel.h"
#include "platform/AgentService.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quillbrook::apptest {

// Runs the event loop until `done` holds; fails the test after a minute.
inline void processEventsUntil(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 60'000) {
            ADD_FAILURE() << "the model did not finish in time";
            return;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// Starts one of the model's operations and waits until it calls its `done`.
inline void await(const std::function<void(app::SetupModel::Done)> &operation)
{
    bool finished = false;
    operation([&finished] { finished = true; });
    processEventsUntil([&finished] { return finished; });
}

// The service manager as the test sets it; records each call ("status", "register",
// "unregister"). Registering makes the agent enabled unless `registerFailure` is set.
class FakeAgentService : public platform::AgentService {
public:
    explicit FakeAgentService(Status initial = Status::notRegistered)
        : AgentService("/nonexistent", "/nonexistent"), m_status(initial)
    {
    }

    Status status() override
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back("status");
        return m_status;
    }
    void registerService() override
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back("register");
            if (m_registerFailure)
                throw platform::AgentServiceError(*m_registerFailure);
            m_status = Status::enabled;
            hook = m_onRegister;
        }
        if (hook)
            hook();
    }
    void unregisterService() override
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back("unregister");
            m_status = Status::notRegistered;
            hook = m_onUnregister;
        }
        if (hook)
            hook();
    }

    void setStatus(Status status)
    {
        std::lock_guard lock(m_mutex);
        m_status = status;
    }
    void setRegisterFailure(std::optional<std::string> failure)
    {
        std::lock_guard lock(m_mutex);
        m_registerFailure = std::move(failure);
    }
    // Run on the service worker after the step (a test's stand-in for systemd's own work).
    void onRegister(std::function<void()> hook) { m_onRegister = std::move(hook); }
    void onUnregister(std::function<void()> hook) { m_onUnregister = std::move(hook); }

    std::vector<std::string> calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // The calls other than "status".
    std::vector<std::string> changes()
    {
        std::vector<std::string> result;
        for (const auto &call : calls())
            if (call != "status")
                result.push_back(call);
        return result;
    }

private:
    std::mutex m_mutex;
    Status m_status;
    std::optional<std::string> m_registerFailure;
    std::vector<std::string> m_calls;
    std::function<void()> m_onRegister;
    std::function<void()> m_onUnregister;
};

} // namespace quillbrook::apptest

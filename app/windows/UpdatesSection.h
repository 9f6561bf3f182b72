#pragma once

#include "look/BusyButton.h"
#include "look/FormSection.h"

namespace quillbrook::app {

class ToggleSwitch;
class Updates;

// The Settings form's software-update settings, bound to the app's Updates.
class UpdatesSection : public FormSection {
    Q_OBJECT

public:
    explicit UpdatesSection(Updates &updates, QWidget *parent = nullptr);

    ToggleSwitch *automaticSwitch() const { return m_automatic; }
    ToggleSwitch *betasSwitch() const { return m_betas; }
    BusyButton *checkNowButton() const { return m_checkNow; }

private:
    void showCanCheck(bool canCheck);

    ToggleSwitch *m_automatic;
    ToggleSwitch *m_betas;
    BusyButton *m_checkNow;
    // The check under way was started with "Check Now".
    bool m_checkingHere = false;
};

} // namespace quillbrook::app

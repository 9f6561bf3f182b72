#pragma once

#include "look/FormSection.h"

class QPushButton;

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
    QPushButton *checkNowButton() const { return m_checkNow; }

private:
    ToggleSwitch *m_automatic;
    ToggleSwitch *m_betas;
    QPushButton *m_checkNow;
};

} // namespace quillbrook::app

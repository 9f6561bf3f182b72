#pragma once

#include <QWidget>

class QScrollArea;

namespace quillbrook::app {

class AccountSharingSection;
class SetupModel;
class SqlQueriesSection;
class Updates;
class UpdatesSection;

// The Settings window: account sharing, the SQL switch and the update settings as one grouped
// form, 480 wide, at least 400 high (760 at first) and as high as the user likes; every point of
// height that the rest of the form leaves goes to the account list, up to what its rows need.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int contentWidth = 480;
    static constexpr int minimumHeight = 400;
    static constexpr int idealHeight = 760;

    // Shows and edits the model's sharing choice; the SQL switch follows its "all accounts".
    SettingsWindow(SetupModel &model, Updates &updates, QWidget *parent = nullptr);

    AccountSharingSection *sharingSection() const { return m_sharing; }
    SqlQueriesSection *sqlSection() const { return m_sql; }
    UpdatesSection *updatesSection() const { return m_updates; }
    // The list's height beyond its base height.
    int extraListHeight() const { return m_extraListHeight; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fitList();

    AccountSharingSection *m_sharing;
    SqlQueriesSection *m_sql;
    UpdatesSection *m_updates;
    QScrollArea *m_scroll;
    QWidget *m_form;
    int m_extraListHeight = 0;
};

} // namespace quillbrook::app

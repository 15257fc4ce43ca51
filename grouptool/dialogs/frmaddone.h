#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace grouptool {

class MainWindowLink;
class Prompter;

// "Add Person to Group": one person for the group named in txtGroupName. The
// opener fills txtGroupName and shows the window; it deletes itself when the
// person was added or on Cancel.
class frmAddOne : public QWidget
{
    Q_OBJECT
public:
    frmAddOne(MainWindowLink& mainWindow, Prompter& prompter, QWidget* parent = nullptr);

    QLineEdit* txtGroupName() const { return m_txtGroupName; }
    QLineEdit* txtFirstName() const { return m_txtFirstName; }
    QLineEdit* txtLastName() const { return m_txtLastName; }
    QLineEdit* txtEmail() const { return m_txtEmail; }
    QRadioButton* optCan1(int i) const { return m_optCan1[i]; }
    QRadioButton* optCan2(int i) const { return m_optCan2[i]; }
    QPushButton* btnAdd() const { return m_btnAdd; }
    QPushButton* Command1() const { return m_command1; }

    static constexpr int kWidthTwips = 4770;
    static constexpr int kHeightTwips = 4455;

private:
    void add();

    MainWindowLink& m_mainWindow;
    Prompter& m_prompter;
    QLineEdit* m_txtGroupName = nullptr;
    QLineEdit* m_txtFirstName = nullptr;
    QLineEdit* m_txtLastName = nullptr;
    QLineEdit* m_txtEmail = nullptr;
    QRadioButton* m_optCan1[2] = {};
    QRadioButton* m_optCan2[2] = {};
    QPushButton* m_btnAdd = nullptr;
    QPushButton* m_command1 = nullptr;
    bool m_adding = false;
};

} // namespace grouptool

#pragma once

// The settings dialog: output folder and appearance on the General page,
// the edition's name, version and links on the About page. Every choice is
// stored in the profile at once.

#include <QDialog>
#include <QHash>
#include <QString>

#include <functional>

#include "ui_w_wSettings.h"

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;
class QRadioButton;

class WSettings : public QDialog, public Ui_wSettings
{
    Q_OBJECT
public:
    explicit WSettings(QWidget *parent = nullptr);

    void setUI();
    // HTML of the About page, built anew on every read.
    QString htmlAbout() const;

    // Seam for the folder picker (selDlgDir by default); tests swap it.
    static std::function<QString(const QString &path, QWidget *parent)> dirPicker;

    QString preSelPath;
    QButtonGroup *grpSettings = nullptr;
    QLabel *labOutput = nullptr;
    QPushButton *btnOutput = nullptr;
    QPushButton *btnChangeOut = nullptr;
    QLabel *labTheme = nullptr;
    QRadioButton *radioLight = nullptr;
    QRadioButton *radioDark = nullptr;
    QRadioButton *radioAuto = nullptr;
    QButtonGroup *grpTheme = nullptr;
    QLabel *labAbout = nullptr;
    QPushButton *btnTitle = nullptr;
    QAbstractButton *curBtn = nullptr;
    QHash<QAbstractButton *, QWidget *> pages;

signals:
    void signTheme();

public slots:
    void barButtonsClick(QAbstractButton *button);
    void themeChanged(QAbstractButton *button);
    void openOutput();
    void changeOutput();
};

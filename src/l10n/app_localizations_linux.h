/*
 * Linux variants of the English and German interface texts. Each class derives from its language's
 * base texts and overrides only the autostart, erase and folder-hint strings. The autostart and
 * erase wording is replaced outright. The three folder texts reuse the base text and pass it
 * through withSlashes, so a path written with backslashes reads with forward slashes. Every other
 * text falls through to the base class unchanged.
 */
#pragma once

#include "l10n/app_localizations_de.h"
#include "l10n/app_localizations_en.h"

namespace kn {

namespace detail {
// A Linux path: the game's folders with '/' between them.
inline QString withSlashes(QString text) {
    // Every backslash is replaced, not only path separators, so an inherited text must hold no
    // backslash meant literally. The parameter is taken by value, so replace() edits this copy and
    // the caller's string stays as it was.
    return text.replace(QLatin1Char('\\'), QLatin1Char('/'));
}
} // namespace detail

// The English texts in a Linux desktop's words: sign-in instead of Windows, '/'
// paths, and no Windows Settings page to open after erasing.
class AppLocalizationsEnLinux final : public AppLocalizationsEn {
public:
    QString settingsAutostartTitle() const override { return QStringLiteral("Launch at sign-in"); }
    QString autostartLabel() const override { return QStringLiteral("Start the companion when you sign in"); }
    QString autostartLockedCaption() const override {
        return QStringLiteral(
            "Disabled in the desktop's startup settings. Re-enable there to control from this app.");
    }
    // The snack texts reuse the settings title's wording, so the toggle and its confirmation name
    // the same thing.
    QString autostartEnabledSnack() const override { return QStringLiteral("Launch at sign-in enabled."); }
    QString autostartDisabledSnack() const override { return QStringLiteral("Launch at sign-in disabled."); }
    QString autostartOpenSettingsFailed() const override {
        return QStringLiteral("Couldn't open the startup settings — change them in the desktop's settings.");
    }
    QString eraseBody() const override {
        return QStringLiteral(
            "Deletes every LMU race uploaded by this companion from the cloud and removes the "
            "phone link. Uninstall the companion afterwards with the package manager. LFM "
            "data stays untouched.");
    }
    // %1 is the count as a decimal number: n = 3 gives "Deleted 3 races. The companion can now be
    // uninstalled." The wording is the same for every n.
    QString eraseAllSuccessSnack(qint64 n) const override {
        return QStringLiteral("Deleted %1 races. The companion can now be uninstalled.").arg(n);
    }
    // The failure text is replaced by an instruction alone. The class has no settings page to open
    // after erasing, so the message tells the user what to do instead.
    QString eraseOpenSettingsFailed() const override {
        return QStringLiteral("Uninstall the companion with the package manager.");
    }
    QString eraseDialogConfirm() const override { return QStringLiteral("Erase everything"); }
    // The base English hint with its separators turned to '/'. The rest of the wording is
    // inherited unchanged.
    QString headerFolderMissingHint() const override {
        return detail::withSlashes(AppLocalizationsEn::headerFolderMissingHint());
    }
    QString suspiciousFolderBody() const override {
        return detail::withSlashes(AppLocalizationsEn::suspiciousFolderBody());
    }
    // Same conversion as the two hints above, applied to the bare example path.
    QString folderHintPath() const override {
        return detail::withSlashes(AppLocalizationsEn::folderHintPath());
    }
};

// The German texts in a Linux desktop's words.
class AppLocalizationsDeLinux final : public AppLocalizationsDe {
public:
    QString settingsAutostartTitle() const override { return QStringLiteral("Beim Anmelden starten"); }
    QString autostartLabel() const override { return QStringLiteral("Companion beim Anmelden starten"); }
    QString autostartLockedCaption() const override {
        return QStringLiteral(
            "In den Autostart-Einstellungen des Desktops deaktiviert. Dort wieder aktivieren, "
            "um die Steuerung aus dieser App zu ermöglichen.");
    }
    QString autostartEnabledSnack() const override {
        return QStringLiteral("Start beim Anmelden aktiviert.");
    }
    QString autostartDisabledSnack() const override {
        return QStringLiteral("Start beim Anmelden deaktiviert.");
    }
    QString autostartOpenSettingsFailed() const override {
        return QStringLiteral("Autostart-Einstellungen konnten nicht geöffnet werden — bitte in den "
                              "Einstellungen des Desktops ändern.");
    }
    QString eraseBody() const override {
        return QStringLiteral(
            "Löscht jedes von diesem Companion hochgeladene LMU-Rennen aus der Cloud und hebt "
            "die Handy-Kopplung auf. Den Companion danach mit der Paketverwaltung "
            "deinstallieren. LFM-Daten bleiben unangetastet.");
    }
    // The count comes first in German: n = 3 gives "3 Rennen gelöscht. Der Companion kann jetzt
    // deinstalliert werden."
    QString eraseAllSuccessSnack(qint64 n) const override {
        return QStringLiteral("%1 Rennen gelöscht. Der Companion kann jetzt deinstalliert werden.").arg(n);
    }
    QString eraseOpenSettingsFailed() const override {
        return QStringLiteral("Den Companion mit der Paketverwaltung deinstallieren.");
    }
    QString eraseDialogConfirm() const override { return QStringLiteral("Alles löschen"); }
    // Same treatment as the English class: the German base text with backslashes turned into
    // slashes.
    QString headerFolderMissingHint() const override {
        return detail::withSlashes(AppLocalizationsDe::headerFolderMissingHint());
    }
    QString suspiciousFolderBody() const override {
        return detail::withSlashes(AppLocalizationsDe::suspiciousFolderBody());
    }
    QString folderHintPath() const override {
        return detail::withSlashes(AppLocalizationsDe::folderHintPath());
    }
};

} // namespace kn

#pragma once

#include "platform/http_client.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVersionNumber>
#include <chrono>
#include <memory>
#include <optional>

namespace kn {

class PreferenceStore;

// Tells the interface whether a newer version of the program exists: reads the
// version manifest from the backend's public storage once per start, compares
// it with this program's version and remembers the version the user dismissed.
// Emits changed() after every check and every dismissal.
//
// Download and release-notes addresses from the manifest are kept only when
// they are https addresses: a manifest must never make the program open a
// local file or run a program.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kManifestTimeout{10'000};
    // A manifest holds three short values; a larger answer is refused unread.
    static constexpr qint64 kMaxManifestBytes = 64 * 1024;
    static inline const QString kDismissedKey = QStringLiteral("companion_update_dismissed_version");
    static inline const QString kManifestPath =
        QStringLiteral("/storage/v1/object/public/KerbNote%20Companion/companion-version.json");

    // The manifest's address below a backend base URL.
    static QString manifestUrlFor(const QString& backendBaseUrl);
    // The product web page's download page: "https://{host}/companion".
    static QString fallbackDownloadPageFor(const QString& productWebPage);

    // Without `http`, the checker builds its own client bounded by kManifestTimeout.
    UpdateChecker(QString manifestUrl, QString fallbackDownloadPage, PreferenceStore& preferences,
                  std::unique_ptr<HttpClient> http = nullptr, QObject* parent = nullptr);
    ~UpdateChecker() override;

    // Loads the dismissed version, then starts the one check without waiting. Once.
    void start();
    // Fetches and applies the manifest. Never fails.
    QCoro::Task<> checkNow();
    // Remembers the offered version as dismissed. A failing store propagates.
    void dismissCurrent();

    bool hasUpdateAvailable() const;
    const QString& currentVersion() const { return m_currentVersion; }
    const std::optional<QString>& latestVersion() const { return m_latestVersion; }
    const std::optional<QString>& downloadUrl() const { return m_downloadUrl; }
    const std::optional<QString>& releaseNotesUrl() const { return m_releaseNotesUrl; }
    const std::optional<QString>& dismissedVersion() const { return m_dismissedVersion; }
    const QString& fallbackDownloadPage() const { return m_fallbackDownloadPage; }

    // The steps, public for tests.
    void _applyManifest(const QByteArray& body);
    static bool _isValidSemver(const QString& version);
    static QVersionNumber _version(const QString& version);
    static int _compareSemver(const QString& a, const QString& b);

signals:
    void changed();

private:
    void _loadDismissed();

    QString m_currentVersion;
    QString m_manifestUrl;
    QString m_fallbackDownloadPage;
    PreferenceStore& m_preferences;
    std::unique_ptr<HttpClient> m_http;
    std::optional<QString> m_latestVersion;
    std::optional<QString> m_downloadUrl;
    std::optional<QString> m_releaseNotesUrl;
    std::optional<QString> m_dismissedVersion;
    bool m_started = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace kn

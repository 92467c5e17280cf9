/*
 * Fetches a JSON release manifest, keeps the latest version and the download and release-notes
 * addresses it names, and reports whether that version is newer than the build and not dismissed.
 * start() loads the dismissed version from the preferences and runs checkNow() detached, once
 * only. checkNow() sends the request, passes a 200 body to _applyManifest and emits changed() when
 * it finishes, whatever the outcome. A shared flag lets a fetch that outlives this object return
 * without touching it. dismissCurrent() writes the latest version to the preferences and emits
 * changed() again.
 */
#include "update/update_checker.h"

#include "build_config.h"
#include "platform/preference_store.h"
#include "platform/qt/qt_http_client.h"
#include "util/json_reader.h"
#include "util/logging.h"
#include "util/run_detached.h"

#include <QUrl>
#include <QVersionNumber>

namespace kn {

QString UpdateChecker::manifestUrlFor(const QString& backendBaseUrl) {
    QString base = backendBaseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + kManifestPath;
}

QString UpdateChecker::fallbackDownloadPageFor(const QString& productWebPage) {
    const QUrl page(productWebPage);
    const QString host = page.host().isEmpty() ? productWebPage : page.host();
    return QStringLiteral("https://%1/companion").arg(host);
}

UpdateChecker::UpdateChecker(QString manifestUrl, QString fallbackDownloadPage, PreferenceStore& preferences,
                             std::unique_ptr<HttpClient> http, QObject* parent)
    : QObject(parent), m_currentVersion(QStringLiteral(KN_VERSION)), m_manifestUrl(std::move(manifestUrl)),
      m_fallbackDownloadPage(std::move(fallbackDownloadPage)), m_preferences(preferences),
      m_http(http ? std::move(http) : std::make_unique<QtHttpClient>(kManifestTimeout)) {}

UpdateChecker::~UpdateChecker() {
    // Ending the client ends a running fetch; it must find this object gone, not half destroyed.
    *m_alive = false;
    m_http.reset();
}

void UpdateChecker::start() {
    if (m_started)
        return;
    m_started = true;
    // The dismissed version is read before the fetch, so the first changed() already hides an
    // offer that was dismissed.
    _loadDismissed();
    runDetached(checkNow(), QStringLiteral("update check"), lcUpdate, this);
}

void UpdateChecker::_loadDismissed() {
    m_dismissedVersion = m_preferences.readString(kDismissedKey);
}

QCoro::Task<> UpdateChecker::checkNow() {
    if (m_manifestUrl.isEmpty())
        co_return;
    // The flag is copied rather than read through a member, because this object may be gone after
    // the await.
    const std::shared_ptr<bool> alive = m_alive;
    QString failure;
    try {
        HttpRequest request;
        request.method = "GET";
        request.url = QUrl(m_manifestUrl);
        request.maxResponseBytes = kMaxManifestBytes;
        const HttpResponse response = co_await m_http->send(std::move(request));
        // This is checked as soon as the coroutine resumes, because the destructor ends the
        // client, which can resume this coroutine while the object is being destroyed.
        if (!*alive)
            co_return;
        if (response.status != 200) {
            logLine(lcUpdate, QStringLiteral("manifest fetch: HTTP %1").arg(response.status));
        } else {
            _applyManifest(response.body);
        }
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!*alive)
        co_return;
    if (!failure.isNull())
        logLine(lcUpdate, QStringLiteral("manifest fetch failed: %1").arg(failure));
    // changed() is also emitted after a failed or non-200 fetch; the values from an earlier
    // manifest are then kept.
    emit changed();
}

namespace {

using ManifestJson = nlohmann::ordered_json;

// The member as trimmed text; absent when missing, not a string or blank.
std::optional<QString> readString(const ManifestJson& object, const char* key) {
    const auto value = object.find(key);
    if (value == object.end() || !value->is_string())
        return std::nullopt;
    const QString text = QString::fromStdString(value->get<std::string>()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// An address the interface may hand to the system's browser: https only, and
// without user information, which makes "https://kerbnote.app@evil.example/"
// look like an address of ours.
std::optional<QString> readHttpsUrl(const ManifestJson& object, const char* key) {
    std::optional<QString> text = readString(object, key);
    if (!text)
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty()) {
        logLine(lcUpdate,
                QStringLiteral("manifest %1 ignored: not an https address").arg(QString::fromLatin1(key)));
        return std::nullopt;
    }
    // Checked on the text too: an empty user ("https://@host") leaves no user information in QUrl.
    const qsizetype authorityStart = text->indexOf(QLatin1String("://")) + 3;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < text->size() && !QStringView(u"/?#").contains(text->at(authorityEnd)))
        ++authorityEnd;
    if (!url.userInfo().isEmpty() ||
        text->mid(authorityStart, authorityEnd - authorityStart).contains(u'@')) {
        logLine(
            lcUpdate,
            QStringLiteral("manifest %1 ignored: it holds user information").arg(QString::fromLatin1(key)));
        return std::nullopt;
    }
    return text;
}

} // namespace

void UpdateChecker::_applyManifest(const QByteArray& body) {
    // A byte order mark, as some editors save JSON, is no fault of the manifest.
    QByteArrayView bytes(body);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    ManifestJson manifest;
    try {
        manifest = readJson(bytes);
    } catch (const JsonReadError& error) {
        logLine(lcUpdate,
                QStringLiteral("manifest JSON parse failed: %1").arg(QString::fromUtf8(error.what())));
        return;
    }
    // Parse and shape failures return before any member changes, so the previous offer stays in
    // place.
    if (!manifest.is_object()) {
        logLine(lcUpdate, QStringLiteral("manifest not a JSON object"));
        return;
    }
    const auto latest = manifest.find("latest");
    if (latest == manifest.end() || !latest->is_string() ||
        !_isValidSemver(QString::fromStdString(latest->get<std::string>()))) {
        logLine(lcUpdate, QStringLiteral("manifest missing valid `latest`"));
        return;
    }
    // The version is stored as written, so "1.10" stays "1.10"; comparisons normalise it later.
    m_latestVersion = QString::fromStdString(latest->get<std::string>());
    // Both addresses are replaced on each good manifest. One that is missing or rejected becomes
    // absent, even if an earlier manifest had it.
    m_downloadUrl = readHttpsUrl(manifest, "download_url");
    m_releaseNotesUrl = readHttpsUrl(manifest, "release_notes_url");
}

bool UpdateChecker::_isValidSemver(const QString& version) {
    if (version.isEmpty())
        return false;
    const QStringList pieces = version.split(QLatin1Char('.'));
    if (pieces.size() > 3)
        return false;
    for (const QString& piece : pieces) {
        if (piece.isEmpty())
            return false;
        // Digits only: "+1", " 1" and "-0" are not version numbers.
        for (const QChar c : piece) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        // A piece that does not fit a version number's segment is no version either.
        bool ok = false;
        // toInt fails on a run of digits too large for an int, such as "99999999999".
        piece.toInt(&ok);
        if (!ok)
            return false;
    }
    return true;
}

QVersionNumber UpdateChecker::_version(const QString& version) {
    if (!_isValidSemver(version))
        return QVersionNumber(); // 0, as "0.0.0" normalises to
    return QVersionNumber::fromString(version).normalized();
}

int UpdateChecker::_compareSemver(const QString& a, const QString& b) {
    // Normalised, "1.0" and "1.0.0" are the same version.
    return QVersionNumber::compare(_version(a), _version(b));
}

bool UpdateChecker::hasUpdateAvailable() const {
    // This needs a parsed latest version newer than the build: with build "1.4.2" and latest
    // "1.10", segment 4 < 10 makes the latest newer. The dismissed version is compared as text.
    return m_latestVersion && _compareSemver(m_currentVersion, *m_latestVersion) < 0 &&
           m_dismissedVersion != m_latestVersion;
}

void UpdateChecker::dismissCurrent() {
    // Without a fetched version there is nothing to dismiss and nothing is stored.
    if (!m_latestVersion)
        return;
    m_dismissedVersion = m_latestVersion;
    m_preferences.writeString(kDismissedKey, *m_latestVersion);
    // Listeners re-render on changed(), and hasUpdateAvailable() is now false for this version.
    emit changed();
}

} // namespace kn

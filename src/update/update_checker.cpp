#include "update/update_checker.h"

#include "build_config.h"
#include "platform/preference_store.h"
#include "platform/qt/qt_http_client.h"
#include "util/logging.h"
#include "util/run_detached.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <algorithm>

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
    _loadDismissed();
    runDetached(checkNow(), QStringLiteral("update check"), lcUpdate, this);
}

void UpdateChecker::_loadDismissed() {
    m_dismissedVersion = m_preferences.readString(kDismissedKey);
}

QCoro::Task<> UpdateChecker::checkNow() {
    if (m_manifestUrl.isEmpty())
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    QString failure;
    try {
        HttpRequest request;
        request.method = "GET";
        request.url = QUrl(m_manifestUrl);
        const HttpResponse response = co_await m_http->send(std::move(request));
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
    emit changed();
}

namespace {

// The member as trimmed text; absent when missing, not a string or blank.
std::optional<QString> readString(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// An address the interface may hand to the system's browser: https only.
std::optional<QString> readHttpsUrl(const QJsonObject& object, const QString& key) {
    std::optional<QString> text = readString(object, key);
    if (!text)
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty()) {
        logLine(lcUpdate, QStringLiteral("manifest %1 ignored: not an https address").arg(key));
        return std::nullopt;
    }
    return text;
}

} // namespace

void UpdateChecker::_applyManifest(const QByteArray& body) {
    // QJsonDocument holds only objects and arrays; wrapping the body in an array
    // lets a bare scalar parse, so that it is reported as "not a JSON object".
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson("[" + body + "]", &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1) {
        const QString reason =
            error.error != QJsonParseError::NoError
                ? QStringLiteral("%1 at offset %2")
                      .arg(error.errorString(), QString::number(std::max(0, error.offset - 1)))
                : QStringLiteral("more than one value");
        logLine(lcUpdate, QStringLiteral("manifest JSON parse failed: %1").arg(reason));
        return;
    }
    const QJsonValue value = document.array().at(0);
    if (!value.isObject()) {
        logLine(lcUpdate, QStringLiteral("manifest not a JSON object"));
        return;
    }
    const QJsonObject manifest = value.toObject();
    const QJsonValue latest = manifest.value(QStringLiteral("latest"));
    if (!latest.isString() || latest.toString().isEmpty() || !_isValidSemver(latest.toString())) {
        logLine(lcUpdate, QStringLiteral("manifest missing valid `latest`"));
        return;
    }
    m_latestVersion = latest.toString();
    m_downloadUrl = readHttpsUrl(manifest, QStringLiteral("download_url"));
    m_releaseNotesUrl = readHttpsUrl(manifest, QStringLiteral("release_notes_url"));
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
        bool ok = false;
        piece.toLongLong(&ok);
        if (!ok)
            return false;
    }
    return true;
}

QVector<qint64> UpdateChecker::_semverParts(const QString& version) {
    if (!_isValidSemver(version))
        return {0};
    QVector<qint64> parts;
    for (const QString& piece : version.split(QLatin1Char('.')))
        parts.append(piece.toLongLong());
    return parts;
}

int UpdateChecker::_compareSemver(const QString& a, const QString& b) {
    const QVector<qint64> left = _semverParts(a);
    const QVector<qint64> right = _semverParts(b);
    for (int i = 0; i < 3; ++i) {
        const qint64 x = i < left.size() ? left[i] : 0;
        const qint64 y = i < right.size() ? right[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool UpdateChecker::hasUpdateAvailable() const {
    return m_latestVersion && _compareSemver(m_currentVersion, *m_latestVersion) < 0 &&
           m_dismissedVersion != m_latestVersion;
}

void UpdateChecker::dismissCurrent() {
    if (!m_latestVersion)
        return;
    m_dismissedVersion = m_latestVersion;
    m_preferences.writeString(kDismissedKey, *m_latestVersion);
    emit changed();
}

} // namespace kn

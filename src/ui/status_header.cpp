#include "ui/status_header.h"

#include "l10n/app_localizations.h"
#include "ui/panel_context.h"

namespace kn {

StatusHeader::StatusHeader(PanelContext& context, QWidget* parent) : QFrame(parent), m_context(context) {
    setObjectName(QStringLiteral("statusHeader"));
}

StatusHeader::~StatusHeader() = default;

void StatusHeader::applyTexts(const AppLocalizations& texts) {
    m_texts = &texts;
    render();
}

void StatusHeader::render() {}

} // namespace kn

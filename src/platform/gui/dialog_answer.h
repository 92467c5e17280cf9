#pragma once

#include <QCoro/QCoroTask>
#include <optional>

class QDialog;

namespace kn {

// Opens `dialog` with open() (no nested event loop) and waits for its answer: the
// result code it finished with, or nothing when it was destroyed unanswered (its
// window going away with it), so the wait always ends. The waiter resumes from the
// event loop, never inside the dialog's own signal or destructor; after the wait
// the caller checks that it and the dialog still live before touching either.
// The dialog's look and behaviour (modality, outside click, default button) stay
// as its maker set them.
QCoro::Task<std::optional<int>> answerOf(QDialog* dialog);

} // namespace kn

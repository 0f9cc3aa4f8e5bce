/*
 * Parses JSON through Qt after two byte scans that Qt does not make: one refuses an object that
 * gives a key twice, the other a backslash escape that JSON lacks. On text they cannot follow,
 * both scans return -1 and leave the report to QJsonDocument::fromJson. position turns the
 * one-past offset of a report into a line and column for messages.
 */
#include "JsonRead.h"

#include <QJsonArray>
#include <QJsonParseError>
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace jsonread {

namespace {

// Deeper than Qt's own nesting limit: such text is refused by the parser anyway.
constexpr size_t kMaxDepth = 2048;
// Up to this many keys an object is searched linearly; beyond it, through a hash set, so
// that a hostile object of a million keys stays linear.
constexpr size_t kLinearKeys = 16;

// One open object or array. Its keys are views into the text or into the decoded store, so both
// must outlive the frame.
struct Frame {
    bool object = false;
    bool expectKey = false;
    std::vector<std::string_view> keys;
    std::unique_ptr<std::unordered_set<std::string_view>> set;

    // False when key is already there.
    bool insert(std::string_view key) {
        if (set)
            return set->insert(key).second;
        for (const std::string_view& known : keys)
            if (known == key)
                return false;
        keys.push_back(key);
        // The 17th key moves every key into the hash set, and from then on only the set is
        // searched.
        if (keys.size() > kLinearKeys) {
            set = std::make_unique<std::unordered_set<std::string_view>>(keys.begin(), keys.end());
            keys.clear();
        }
        return true;
    }
};

}  // namespace

int duplicateKeyOffset(const QByteArray& text, QString* keyOut) {
    const char* data = text.constData();
    const int size = text.size();
    std::vector<Frame> stack;
    std::deque<std::string> decoded;  // keys written with escapes, in their decoded form
    for (int i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '"') {
            const int start = i;
            bool escaped = false;
            // The byte after a backslash is skipped, so an escaped quote does not end the string;
            // an unterminated string ends the scan.
            for (++i; i < size && data[i] != '"'; ++i)
                if (data[i] == '\\') {
                    escaped = true;
                    ++i;
                }
            if (i >= size)
                return -1;
            // A string is a key only in an object right after '{' or ','. Colons are not tracked:
            // after a key, expectKey stays false until the next comma.
            if (stack.empty() || !stack.back().object || !stack.back().expectKey)
                continue;
            Frame& frame = stack.back();
            frame.expectKey = false;
            std::string_view key(data + start + 1, size_t(i - start - 1));
            QString keyText;
            if (escaped) {
                // "\u0061" and "a" are one key: compare the decoded texts.
                const QJsonDocument one =
                    QJsonDocument::fromJson('[' + text.mid(start, i - start + 1) + ']');
                // Brackets make the key one array element that Qt decodes; if Qt refuses it, the
                // real parse reports the text.
                if (!one.isArray())
                    return -1;
                keyText = one.array().at(0).toString();
                // A deque keeps its elements in place on push_back, so the views that frames hold
                // into it stay valid.
                decoded.push_back(keyText.toStdString());
                key = decoded.back();
            }
            // Qt takes keys of one length that agree up to a NUL for one key; keys agreeing
            // up to a NUL are refused (a superset; no real file has NUL in a key).
            key = key.substr(0, key.find('\0'));
            if (!frame.insert(key)) {
                if (keyOut)
                    *keyOut = QString::fromUtf8(key.data(), int(key.size()));
                return start;
            }
        } else if (c == '{' || c == '[') {
            if (stack.size() >= kMaxDepth)
                return -1;
            Frame frame;
            frame.object = c == '{';
            frame.expectKey = frame.object;
            stack.push_back(std::move(frame));
        } else if (c == '}' || c == ']') {
            // A closing bracket that does not match the open one stops the scan, and Qt reports
            // it.
            if (stack.empty() || stack.back().object != (c == '}'))
                return -1;
            stack.pop_back();
        } else if (c == ',') {
            if (!stack.empty() && stack.back().object)
                stack.back().expectKey = true;
        }
    }
    return -1;
}

int badEscapeOffset(const QByteArray& text) {
    const char* data = text.constData();
    const int size = text.size();
    bool inString = false;
    for (int i = 0; i < size; ++i) {
        if (data[i] == '"') {
            inString = !inString;
        } else if (inString && data[i] == '\\') {
            // strchr would match the terminating NUL of its set, so a NUL byte after a backslash
            // is refused separately. A backslash as the very last byte is not reported.
            if (i + 1 < size && (data[i + 1] == 0 || !std::strchr("\"\\/bfnrtu", data[i + 1])))
                return i;
            // Skipping the escaped byte keeps \" from toggling inString.
            ++i;
        }
    }
    return -1;
}

QString position(const QByteArray& text, int offset) {
    offset = std::max(0, std::min(offset - 1, int(text.size())));
    const QByteArray before = text.left(offset);
    const int line = before.count('\n') + 1;
    const int lineStart = before.lastIndexOf('\n') + 1;
    const int column = QString::fromUtf8(before.mid(lineStart)).size() + 1;
    return QStringLiteral("line %1, column %2").arg(line).arg(column);
}

QJsonDocument parse(const QByteArray& text, Error* error) {
    QString key;
    const int duplicate = duplicateKeyOffset(text, &key);
    if (duplicate >= 0) {
        if (error) {
            error->message = QStringLiteral("key \"%1\" given twice in one object").arg(key);
            // Adding 1 turns the quote's index into the one-past offset that QJsonParseError uses.
            error->offset = duplicate + 1;
            error->duplicateKey = true;
        }
        return {};
    }
    const int escape = badEscapeOffset(text);
    if (escape >= 0) {
        if (error) {
            // badEscapeOffset returns only backslashes that have a following byte, so this read
            // stays inside the text; a byte that is not printable ASCII is shown as "?".
            const char next = text.at(escape + 1);
            error->message =
                QStringLiteral("invalid escape in a text: \\%1 (a backslash is written \\\\)")
                    .arg(next > ' ' && next < 127 ? QString(QChar(next)) : QStringLiteral("?"));
            error->offset = escape + 1;
            error->duplicateKey = false;
        }
        return {};
    }
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError && error) {
        error->message = parseError.errorString();
        error->offset = parseError.offset;
        error->duplicateKey = false;
    }
    return document;
}

}  // namespace jsonread

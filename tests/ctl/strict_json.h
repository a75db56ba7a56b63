// A strict check of JSON text (RFC 8259) that is also well-formed UTF-8,
// for the tool's --json output.  It only tells whether the text is valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qelo::test {

// Checks a text by recursive descent, building no values: valid() runs value(), which picks a rule
// by the next byte, and members() calls value() again for nested content. All methods share one
// cursor, at_, which moves forward over what has matched and never passes the end of the text. A
// rule that returns false may leave the cursor part way in, so the first failure has to end the
// whole check, as every caller here makes it do.
class StrictJson {
public:
    // True when `text` is one JSON value with nothing but white space
    // around it.
    static bool valid(std::string_view text) {
        StrictJson parser(text);
        parser.skip_space();
        if (!parser.value())
            return false;
        parser.skip_space();
        // Leftover text makes the result false: for "{} x" the cursor stops at 3 of 4.
        return parser.at_ == text.size();
    }

private:
    explicit StrictJson(std::string_view text) : text_(text) {}

    bool more() const { return at_ < text_.size(); }
    // Needs more() to hold. The cast matters where char is signed: 0xE9 would be negative there
    // and string() would take it for a control character.
    unsigned char peek() const { return static_cast<unsigned char>(text_[at_]); }
    bool take(char expected) {
        if (!more() || text_[at_] != expected)
            return false;
        ++at_;
        return true;
    }
    bool take_word(std::string_view word) {
        // Near the end substr gives a shorter piece, so "tru" simply differs from "true".
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }
    void skip_space() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++at_;
    }
    bool digits() {
        const std::size_t start = at_;
        while (more() && peek() >= '0' && peek() <= '9')
            ++at_;
        return at_ > start;
    }

    bool value() {
        if (!more())
            return false;
        switch (peek()) {
        case '{':
            return members('}', true);
        case '[':
            return members(']', false);
        case '"':
            return string();
        case 't':
            return take_word("true");
        case 'f':
            return take_word("false");
        case 'n':
            return take_word("null");
        default:
            return number();
        }
    }

    // An object (`keyed`) or an array after its opening bracket.
    bool members(char close, bool keyed) {
        // Steps over the bracket that value() has only peeked at.
        ++at_;
        skip_space();
        // The empty case must be settled before the loop, which demands an element each round.
        // That is also why "[1,]" fails: after the comma, value() meets ']'.
        if (take(close))
            return true;
        do {
            skip_space();
            if (keyed) {
                if (!string())
                    return false;
                skip_space();
                if (!take(':'))
                    return false;
                skip_space();
            }
            if (!value())
                return false;
            skip_space();
        } while (take(','));
        return take(close);
    }

    // For "01" this takes the '0' and returns true with the '1' unread; the caller then fails, as
    // it finds neither a comma, a closing bracket nor the end.
    bool number() {
        take('-');
        if (take('0')) {
            // no leading zeros
        } else if (!digits()) {
            return false;
        }
        if (take('.') && !digits())
            return false;
        if (take('e') || take('E')) {
            // Takes at most one sign, so "1e+-5" fails at digits().
            if (!take('+'))
                take('-');
            if (!digits())
                return false;
        }
        return true;
    }

    bool string() {
        if (!take('"'))
            return false;
        while (more()) {
            const unsigned char byte = peek();
            if (byte == '"') {
                ++at_;
                return true;
            }
            // JSON wants control characters escaped, so a raw newline or tab inside a string is an
            // error.
            if (byte < 0x20)
                return false;
            if (byte == '\\') {
                if (!escape())
                    return false;
            } else if (!utf8_character()) {
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    bool escape() {
        ++at_;
        if (!more())
            return false;
        const char kind = text_[at_++];
        if (std::string_view("\"\\/bfnrt").find(kind) != std::string_view::npos)
            return true;
        if (kind != 'u' || at_ + 4 > text_.size())
            return false;
        for (int i = 0; i < 4; ++i, ++at_) {
            const unsigned char hex = peek();
            if (!((hex >= '0' && hex <= '9') || (hex >= 'a' && hex <= 'f') || (hex >= 'A' && hex <= 'F')))
                return false;
        }
        return true;
    }

    // One well-formed UTF-8 character: the shortest form, no surrogate,
    // nothing beyond U+10FFFF.
    bool utf8_character() {
        struct Form {
            unsigned char mask;  // the lead byte's marker bits
            unsigned char marker;
            std::size_t length;
            uint32_t smallest;  // below: an overlong form
        };
        // The markers exclude each other, so at most one row fits a lead byte. A stray
        // continuation byte (0x80 to 0xBF) or 0xF8 and above fits none.
        static constexpr Form kForms[] = {{0x80, 0x00, 1, 0}, {0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800},
                                          {0xF8, 0xF0, 4, 0x10000}};
        const unsigned char lead = peek();
        const Form *form = nullptr;
        for (const Form &candidate : kForms)
            if ((lead & candidate.mask) == candidate.marker)
                form = &candidate;
        if (form == nullptr)
            return false;
        const std::size_t length = form->length;
        // Keeps the lead byte's payload bits: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
        uint32_t code = lead & static_cast<unsigned char>(~form->mask);
        if (at_ + length > text_.size())
            return false;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text_[at_ + i]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // C0 AF decodes to 0x2F, below the 0x80 that two bytes must reach, and is refused as
        // overlong.
        if (code < form->smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        at_ += length;
        return true;
    }

    // A view only, so the caller's text must outlive the parser, which exists just for one valid()
    // call.
    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace qelo::test

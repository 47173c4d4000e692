// Texts with slots: a message is written whole, "Файл %s не изменён.", and each "%s" is
// filled with a value when the message is made, in order: Fill<texts::kSaveUnchanged>(name).
// The text is split at its slots at compile time and is a template argument, so that filling
// it copies pieces of known size and allocates nothing but the result, or for FillAt nothing.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "cleaning/cp1251.h"

namespace varnholt {

// A Windows-1251 text with Slots slots.
template <std::size_t N, std::size_t Slots>
struct SlotText {
  static constexpr std::size_t kSlots = Slots;
  Text1251<N> text;
  std::array<std::size_t, Slots> at{};  // where each slot's "%s" stands in text

  // The text before slot i; Piece(Slots) is the text after the last slot.
  constexpr std::string_view Piece(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : at[i - 1] + 2;
    const std::size_t end = i == Slots ? text.size : at[i];
    return text.view().substr(begin, end - begin);
  }
  // The bytes of the text without its slots.
  constexpr std::size_t FixedSize() const { return text.size - 2 * Slots; }
};

// Deliberately not constexpr: reaching it at compile time fails the build with a text whose
// slots are not the number declared, or with a "%" that starts no slot.
void SlotsDoNotMatch();

// A text with Slots slots made from a UTF-8 literal at compile time: Slotted<1>("Создан %s").
template <std::size_t Slots, std::size_t N>
consteval SlotText<N, Slots> Slotted(const char (&utf8)[N]) {
  SlotText<N, Slots> out;
  out.text = To1251(utf8);
  const std::string_view bytes = out.text.view();
  std::size_t found = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '%') continue;
    if (i + 1 == bytes.size() || bytes[i + 1] != 's' || found == Slots) SlotsDoNotMatch();
    out.at[found++] = i++;
  }
  if (found != Slots) SlotsDoNotMatch();
  return out;
}

// The most bytes an integer takes in a slot: "-9223372036854775808".
inline constexpr std::size_t kSlotNumberRoom = 20;

// A value for a slot: Windows-1251 bytes (a text, a string, a view) put as they are, or an
// integer put in decimal.
template <class V>
concept SlotNumber = std::integral<V> && !std::same_as<V, bool> && !std::same_as<V, char>;

namespace slot_text_internal {

inline char* Put(char* out, std::string_view bytes) {
  return std::copy_n(bytes.data(), bytes.size(), out);
}
template <SlotNumber V>
char* Put(char* out, V number) {
  return std::to_chars(out, out + kSlotNumberRoom, number).ptr;
}

template <class V>
std::size_t Room(const V& value) {
  if constexpr (SlotNumber<V>) {
    return kSlotNumberRoom;
  } else {
    return std::string_view(value).size();
  }
}

// Piece I of the text, a constant, so that it is copied as a whole.
template <const auto& kText, std::size_t I>
char* PutPiece(char* out) {
  static constexpr std::string_view kPiece = kText.Piece(I);
  std::memcpy(out, kPiece.data(), kPiece.size());
  return out + kPiece.size();
}

// Each piece of the text but the last followed by its value, then the last piece.
template <const auto& kText, std::size_t... I, class... Values>
char* PutAll(char* out, std::index_sequence<I...>, const Values&... values) {
  ((out = Put(PutPiece<kText, I>(out), values)), ...);
  return PutPiece<kText, sizeof...(I)>(out);
}

}  // namespace slot_text_internal

// The text kText with its slots filled by values, in order, written at out: for a line made
// on the stack, which has room for kText.FixedSize() bytes and the values (kSlotNumberRoom
// for an integer). Returns the end of what it wrote.
template <const auto& kText, class... Values>
char* FillAt(char* out, const Values&... values) {
  static_assert(sizeof...(Values) == kText.kSlots, "a value for each slot of the text");
  return slot_text_internal::PutAll<kText>(out, std::index_sequence_for<Values...>{}, values...);
}

// The text kText with its slots filled by values, in order.
template <const auto& kText, class... Values>
std::string Fill(const Values&... values) {
  std::string out(kText.FixedSize() + (std::size_t{0} + ... + slot_text_internal::Room(values)),
                  '\0');
  out.resize(static_cast<std::size_t>(FillAt<kText>(out.data(), values...) - out.data()));
  return out;
}

}  // namespace varnholt

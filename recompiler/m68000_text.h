// Small pieces of module text shared by the module writer and the lean
// bodies' writer: numbers in hex and decimal, the address registers' m_da
// indexes, the record fields' indexes, module-time values.
#pragma once
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "recompiler/m68000_recompiler.h"

// Numbers are written by hand: a module writes some thirty of them an
// instruction, and the formatted print costs about twenty times as much.
// Each is written in place: its digits counted first, the room made for them
// at the end of the text, then filled from the last digit back, two decimal
// digits a step. Out: a std::string, a text_buf or a local_name (whose
// extend makes the room).
inline char *room(std::string &s, size_t n)
{
	size_t at = s.size();
	s.resize(at + n);
	return &s[at];
}

template <class Out> inline char *room(Out &out, size_t n)
{
	return out.extend(n);
}

// The digits put_hex writes.
inline size_t hex_digits(u32 v)
{
	return size_t(32 - __builtin_clz(v | 1) + 3) / 4;
}

template <class Out> inline void put_hex(Out &out, u32 v)
{
	size_t digits = hex_digits(v);
	char *at = room(out, digits) + digits;
	do {
		*--at = "0123456789ABCDEF"[v & 15];
		v >>= 4;
	} while (v);
}

template <class Out> inline void put_dec(Out &out, u32 v)
{
	static constexpr u32 tens[] = {10,      100,      1000,      10000,     100000,
	                               1000000, 10000000, 100000000, 1000000000};
	static constexpr char pairs[] = "00010203040506070809101112131415161718192021222324"
	                                "25262728293031323334353637383940414243444546474849"
	                                "50515253545556575859606162636465666768697071727374"
	                                "75767778798081828384858687888990919293949596979899";
	size_t digits = 1;
	while (digits < 10 && v >= tens[digits - 1])
		digits++;
	char *at = room(out, digits) + digits;
	for (; v >= 100; v /= 100) {
		at -= 2;
		std::memcpy(at, pairs + 2 * (v % 100), 2);
	}
	if (v >= 10)
		std::memcpy(at - 2, pairs + 2 * v, 2);
	else
		at[-1] = char('0' + v);
}

// The characters of C's numbers and names, told apart inline (the text is
// ASCII; the library's classes are calls).
inline bool digit(char c)
{
	return c >= '0' && c <= '9';
}

inline bool word_char(char c)
{
	return digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

inline std::string hex(u32 v)
{
	std::string s;
	put_hex(s, v);
	return s;
}

inline void replace_all(std::string &text, const char *what, const std::string &with)
{
	size_t len = std::strlen(what);
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
		text.replace(at, len, with);
}

// The register placeholders of a body: "@RXA@"/"@RYA@" index m_da, with the
// active stack pointer for register 7; "@RX@"/"@RY@" are the digits. An
// index is a u32, as the stack pointer's is (and as the renderings type it):
// 8u + r.
inline std::string address_register(u32 r)
{
	return r == 7 ? std::string("L.m_sp") : std::to_string(8 + r) + 'u';
}

// A register of m_da by the name the module's record gives it (d0-d7,
// a0-a6, usp, ssp: one member, where an index is an array, a sum and a
// load to TinyCC).
template <class Out> inline void put_register(Out &to, u32 index)
{
	static_assert(std::size(M68K_REGISTER_NAMES) == std::size(m68k_regs{}.m_da));
	if (index < std::size(M68K_REGISTER_NAMES)) {
		to += "L.";
		to += M68K_REGISTER_NAMES[index];
		return;
	}
	to += "L.m_da[";
	put_dec(to, index);
	to += ']';
}

// An address register itself in lean code: the active stack pointer for
// register 7 is the local SPP points at (lean code leaves the S bit).
template <class Out> inline void put_address_register(Out &to, u32 r)
{
	if (r == 7)
		to += "*SPP";
	else
		put_register(to, 8 + r);
}

// Appends the C text of a module-time value: unsigned values (u32 after the
// usual promotions) with a u suffix, the others as int.
template <class Out> inline void put_slot(Out &text, const m68000_lean_slots &o, int n)
{
	u32 v = u32(o.value[n]);
	if (!o.is_unsigned[n] && s32(v) < 0) {
		text += "(-";
		put_dec(text, 0u - v);
		text += ')';
		return;
	}
	text += "0x";
	put_hex(text, v);
	if (o.is_unsigned[n])
		text += 'u';
}

// The index of a record field in the tables' list of fields.
inline u32 lean_field(const char *name)
{
	u32 n = 0;
	while (m68000_lean_fields[n] && std::strcmp(m68000_lean_fields[n], name))
		n++;
	return n;
}

// The number a value stands for at module time (as C reads its text: a
// slot of an unsigned type as that, of a signed one sign-extended); false for
// a local, known only at run time.
inline bool number_of(const m68000_lean_value &v, const m68000_lean_slots &o, s64 &n)
{
	switch (v.kind) {
	case LEAN_LITERAL:
		n = v.n;
		return true;
	case LEAN_SLOT_VALUE:
		n = o.is_unsigned[v.n] ? s64(o.value[v.n]) : s64(s32(o.value[v.n]));
		return true;
	default:
		return false;
	}
}

// A local's name in a module's function: V<type's place>_<number>.
struct local_name {
	char text[24];
	u8 size = 0;
	u16 type = 0; // its type's place in the function's list of locals
	operator std::string_view() const { return std::string_view(text, size); }
	void set(u32 type_place, u32 k)
	{
		type = u16(type_place);
		text[0] = 'V';
		size = 1;
		put_dec(*this, type_place);
		*extend(1) = '_';
		put_dec(*this, k);
	}
	// put_dec's way in (a name is at most V<10 digits>_<10 digits>).
	char *extend(size_t n)
	{
		char *at = text + size;
		size = u8(size + n);
		return at;
	}
};

// What a lean rendering's pieces are filled with in one block: the slots'
// values, the block's address, the names of its locals.
struct m68000_lean_fill {
	m68000_lean_slots slots;
	std::string address;
	u16 opcode;
	std::vector<local_name> locals; // by the rendering's local number

	template <class Out> void put_local(Out &to, u32 n) const { to += locals[n]; }

	template <class Out> void value(Out &to, const m68000_lean_value &v) const
	{
		switch (v.kind) {
		case LEAN_LITERAL:
			if (v.literal_is_unsigned) {
				put_dec(to, u32(v.n));
				to += 'u';
			} else if (v.n < 0) {
				to += "(-";
				put_dec(to, 0u - u32(v.n));
				to += ')';
			} else
				put_dec(to, u32(v.n));
			break;
		case LEAN_SLOT_VALUE:
			put_slot(to, slots, v.n);
			break;
		case LEAN_LOCAL_VALUE:
			put_local(to, u32(v.n));
			break;
		}
	}

	// Appends a text piece or a placeholder; false for a structural piece.
	template <class Out> bool piece(Out &to, const m68000_lean_piece &p) const
	{
		switch (p.kind) {
		case LEAN_TEXT:
		case LEAN_BRANCH_COND: // the condition over the status register
			to.append(m68000_lean_text + p.text, p.length);
			return true;
		case LEAN_SLOT:
			put_slot(to, slots, p.arg);
			return true;
		case LEAN_LOCAL:
			put_local(to, p.arg);
			return true;
		case LEAN_ADDRESS:
			to += address;
			return true;
		case LEAN_EXIT:
			to += M68K_LABEL_EXIT;
			return true;
		case LEAN_BLOCK_END:
			to += M68K_LABEL_END;
			to += address;
			return true;
		case LEAN_RXA:
			to += address_register((opcode >> 9) & 7);
			return true;
		case LEAN_RYA:
			to += address_register(opcode & 7);
			return true;
		case LEAN_RXA_REG:
			put_address_register(to, (opcode >> 9) & 7);
			return true;
		case LEAN_RYA_REG:
			put_address_register(to, opcode & 7);
			return true;
		case LEAN_SLOT_REG:
			put_register(to, u32(slots.value[p.arg]));
			return true;
		default:
			return false;
		}
	}
};

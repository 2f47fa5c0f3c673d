// The register record as the compiled modules see it must be the device's
// record byte for byte: a module copies the whole record in on entry and back
// on every return. The module header is compiled with TinyCC together with one
// small function per field, and every offset, size and signedness is compared
// with what the C++ compiler made of m68k_regs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include <libtcc.h>

#include "cpu68k/m68000_cpu.h"
#include "recompiler/m68000_templates.h"
#include "tests/record_fields.h"

namespace
{

struct field {
	const char *name;
	size_t offset;
	size_t size;
	int is_signed; // -1 for a pointer
};

template <typename T> constexpr int signedness()
{
	if constexpr (std::is_array_v<T>)
		return std::is_signed_v<std::remove_extent_t<T>>;
	else if constexpr (std::is_pointer_v<T>)
		return -1;
	else
		return std::is_signed_v<T>;
}

#define FIELD_CPP(f) {#f, offsetof(m68k_regs, f), sizeof(m68k_regs::f), signedness<decltype(m68k_regs::f)>()},
const field cpp_fields[] = {M68K_REGS_FIELDS(FIELD_CPP, FIELD_CPP, FIELD_CPP)};
#undef FIELD_CPP

// The C side: offset, size and signedness of each field, without any header.
std::string c_functions()
{
	std::string text;
	auto common = [&](const char *f) {
		text += std::string("long off_") + f + "(void) { return (char *)&((R *)0)->" + f +
		        " - (char *)0; }\n";
		text += std::string("long size_") + f + "(void) { return sizeof(((R *)0)->" + f + "); }\n";
	};
	auto integer = [&](const char *f, const char *element) {
		common(f);
		text += std::string("long sign_") + f + "(void) { R r; r." + f + element + " = 0; r." + f +
		        element + " -= 1; return r." + f + element + " < 0; }\n";
	};
	auto pointer = [&](const char *f) {
		common(f);
		text += std::string("long sign_") + f + "(void) { return -1; }\n";
	};
#define FIELD_I(f) integer(#f, "");
#define FIELD_A(f) integer(#f, "[0]");
#define FIELD_P(f) pointer(#f);
	M68K_REGS_FIELDS(FIELD_I, FIELD_A, FIELD_P)
#undef FIELD_I
#undef FIELD_A
#undef FIELD_P
	text += "long size_R(void) { return sizeof(R); }\n";
	return text;
}

void collect(void *opaque, const char *msg)
{
	*static_cast<std::string *>(opaque) += std::string(msg) + "\n";
}

TEST(RecordLayout, ModuleHeaderDeclaresTheDevicesRecord)
{
	TCCState *s = tcc_new();
	ASSERT_NE(s, nullptr);
	std::string messages;
	tcc_set_error_func(s, &messages, collect);
	tcc_set_options(s, "-nostdlib -nostdinc");
	tcc_set_output_type(s, TCC_OUTPUT_MEMORY);
	std::string text = std::string(m68000_template_header) + c_functions();
	ASSERT_EQ(tcc_compile_string(s, text.c_str()), 0) << messages;
	tcc_add_symbol(s, "memmove", reinterpret_cast<const void *>(&::memmove));
	ASSERT_GE(tcc_relocate(s, TCC_RELOCATE_AUTO), 0) << messages;

	auto call = [&](const std::string &name) -> long {
		auto fn = reinterpret_cast<long (*)()>(tcc_get_symbol(s, name.c_str()));
		EXPECT_NE(fn, nullptr) << name;
		return fn ? fn() : -2;
	};
	for (const field &f : cpp_fields) {
		EXPECT_EQ(call(std::string("off_") + f.name), long(f.offset)) << f.name;
		EXPECT_EQ(call(std::string("size_") + f.name), long(f.size)) << f.name;
		EXPECT_EQ(call(std::string("sign_") + f.name), long(f.is_signed)) << f.name;
	}
	EXPECT_EQ(call("size_R"), long(sizeof(m68k_regs)));
	tcc_delete(s);
}

// The list must name every field: the fields' sizes with the padding the
// offsets leave add up to the record.
TEST(RecordLayout, FieldListCoversTheRecord)
{
	std::vector<field> by_offset(std::begin(cpp_fields), std::end(cpp_fields));
	std::sort(by_offset.begin(), by_offset.end(),
	          [](const field &a, const field &b) { return a.offset < b.offset; });
	size_t end = 0;
	for (const field &f : by_offset) {
		EXPECT_GE(f.offset, end) << f.name;
		EXPECT_LT(f.offset - end, 8u) << "a field is missing before " << f.name;
		end = f.offset + f.size;
	}
	EXPECT_LT(sizeof(m68k_regs) - end, 8u);
}

// The state block is the list's block fields, packed.
#define BLOCK_BYTES(f) +sizeof(m68k_regs::f)
static_assert(0 M68K_STATE_BLOCK_FIELDS(BLOCK_BYTES, BLOCK_BYTES) == m68000_state_block_bytes,
              "the 68000 block's size is not that of its fields");
#undef BLOCK_BYTES

// A module is handed the device itself as its record.
TEST(RecordLayout, RecordStartsTheDevice)
{
	EXPECT_FALSE(std::is_polymorphic_v<m68000_cpu>);
	static m68000_cpu cpu;
	EXPECT_EQ(static_cast<void *>(static_cast<m68k_regs *>(&cpu)), static_cast<void *>(&cpu));
	EXPECT_TRUE(std::is_standard_layout_v<m68k_regs>);
}

} // namespace

// The test kernel: a stand-in for a real kernel that reports what the boot
// image handed it. It checks its own filler (which brings it to the size of a
// real kernel) against a CRC-32, prints a one-line report on the board's UART
// (after a line with the command line, when the tree has one) and ends
// the emulator through semihosting with 0 when its body arrived intact.
#include <stddef.h>
#include <stdint.h>

#pragma GCC visibility push(hidden)
#include <libfdt.h>

struct entry_state {
    uint32_t r0, r1, r2, cpsr, sctlr, pc, midr, has_timer, timer_low, timer_high;
    uint32_t hsctlr, hvbar, hcr, hdcr, vpidr, vmpidr, mpidr, hcptr, hstr;
};

struct filler_info {
    char magic[8];
    uint32_t offset, length, crc32;
};

extern "C" entry_state entry_state;
extern "C" filler_info filler_descriptor;
extern "C" char _start[];

namespace {

constexpr uint32_t mode_hyp = 0x1a;

// ---- UART (PL011) ----------------------------------------------------------

uintptr_t uart_base;  // 0: no PL011 known, the text goes through semihosting

void semihosting_write_char(char c) {
    register uint32_t r0 asm("r0") = 0x03;  // SYS_WRITEC
    register const char *r1 asm("r1") = &c;
    asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
}

void put_char(char c) {
    if (uart_base == 0) {
        semihosting_write_char(c);
        return;
    }
    volatile uint32_t *uart = reinterpret_cast<volatile uint32_t *>(uart_base);
    while ((uart[0x18 / 4] & (1u << 5)) != 0) {}  // transmit FIFO full
    uart[0] = static_cast<uint8_t>(c);
}

void put_text(const char *s) {
    while (*s != '\0') put_char(*s++);
}

void put_hex(uint32_t v) {
    for (int shift = 28; shift >= 0; shift -= 4) put_char("0123456789abcdef"[(v >> shift) & 0xf]);
}

void put_field(const char *name, uint32_t value) {
    put_char(' ');
    put_text(name);
    put_char('=');
    put_hex(value);
}

// ---- Device tree: find the PL011 by node name ------------------------------

uint32_t be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool starts_with(const char *s, const char *prefix) {
    while (*prefix != '\0') {
        if (*s++ != *prefix++) return false;
    }
    return true;
}

uint32_t parse_hex(const char *s) {
    uint32_t v = 0;
    for (;; ++s) {
        const char c = *s;
        if (c >= '0' && c <= '9') v = v * 16 + static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<uint32_t>(c - 'a' + 10);
        else return v;
    }
}

// The unit address of the first node named "pl011@...", or 0.
uintptr_t uart_from_tree(uint32_t tree) {
    if (tree == 0 || (tree & 3) != 0) return 0;
    const uint8_t *fdt = reinterpret_cast<const uint8_t *>(tree);
    if (be32(fdt) != 0xd00dfeed) return 0;
    const uint8_t *p = fdt + be32(fdt + 8);
    const uint8_t *end = fdt + be32(fdt + 4);
    while (p < end) {
        const uint32_t token = be32(p);
        p += 4;
        if (token == 1) {  // begin node: its name follows
            const char *name = reinterpret_cast<const char *>(p);
            if (starts_with(name, "pl011@")) return parse_hex(name + 6);
            size_t n = 0;
            while (name[n] != '\0') ++n;
            p += (n + 4) & ~size_t{3};
        } else if (token == 3) {  // property: length, name offset, value
            p += 8 + ((be32(p) + 3) & ~uint32_t{3});
        } else if (token == 9) {
            break;
        }
    }
    return 0;
}

bool equals(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

// The value of a property of the root (node "") or of one of its children,
// or null; its length in *length.
const char *tree_property(uint32_t tree, const char *node, const char *wanted, uint32_t *length) {
    if (tree == 0 || (tree & 3) != 0) return nullptr;
    const uint8_t *fdt = reinterpret_cast<const uint8_t *>(tree);
    if (be32(fdt) != 0xd00dfeed) return nullptr;
    const char *strings = reinterpret_cast<const char *>(fdt + be32(fdt + 12));
    const uint8_t *p = fdt + be32(fdt + 8);
    const uint8_t *end = fdt + be32(fdt + 4);
    int depth = 0;
    bool in_node = false;
    while (p < end) {
        const uint32_t token = be32(p);
        p += 4;
        if (token == 1) {
            const char *name = reinterpret_cast<const char *>(p);
            ++depth;
            in_node = node[0] == '\0' ? depth == 1 : depth == 2 && equals(name, node);
            size_t n = 0;
            while (name[n] != '\0') ++n;
            p += (n + 4) & ~size_t{3};
        } else if (token == 2) {
            --depth;
            in_node = node[0] == '\0' && depth == 1;
        } else if (token == 3) {
            const uint32_t len = be32(p);
            const char *name = strings + be32(p + 4);
            if (in_node && equals(name, wanted)) {
                *length = len;
                return reinterpret_cast<const char *>(p + 8);
            }
            p += 8 + ((len + 3) & ~uint32_t{3});
        } else if (token == 9) {
            break;
        }
    }
    return nullptr;
}

const char *chosen_property(uint32_t tree, const char *name, uint32_t *length) {
    return tree_property(tree, "chosen", name, length);
}

uint64_t be64(const uint8_t *p) { return (uint64_t{be32(p)} << 32) | be32(p + 4); }

// A big-endian number property of "/chosen" (32 or 64 bits), or 0.
uint64_t chosen_number(uint32_t tree, const char *name) {
    uint32_t length = 0;
    const auto *value = reinterpret_cast<const uint8_t *>(chosen_property(tree, name, &length));
    if (value == nullptr) return 0;
    return length == 8 ? be64(value) : length == 4 ? be32(value) : 0;
}

// ---- What the firmware path handed over -------------------------------------

constexpr uint32_t GUID_CPU_STATE[4] = {0xef79e4aa, 0x49893c3d, 0xa90702b9, 0xd250e543};
constexpr uint32_t GUID_MEMRESERVE[4] = {0x888eb0c6, 0x4ff58ede, 0xee9af0a8, 0xc277b95c};
constexpr uint32_t GUID_RANDOM_SEED[4] = {0x1ce1e5bc, 0x42f27ceb, 0xad8ae581, 0x7bf580f1};
constexpr uint32_t GUID_EVENT_LOG[4] = {0xb7799cb0, 0x4943eca2, 0xae1f6796, 0xfa47b707};
constexpr uint32_t GUID_SCREEN[4] = {0xe03fc20a, 0x406e85dc, 0xb54a0eb9, 0x951d3702};

// The table's address as the configuration table holds it, or 0.
uint32_t find_table(const uint32_t *entries, uint32_t count, const uint32_t (&guid)[4]) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t *e = entries + 5 * i;  // a GUID and a 32-bit pointer
        if (e[0] == guid[0] && e[1] == guid[1] && e[2] == guid[2] && e[3] == guid[3]) return e[4];
    }
    return 0;
}

bool has_table(const uint32_t *entries, uint32_t count, const uint32_t (&guid)[4]) {
    return find_table(entries, count, guid) != 0;
}

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t *p) { return le16(p) | (uint32_t{le16(p + 2)} << 16); }

struct descriptor {
    uint32_t type, pad;
    uint64_t physical_start, virtual_start, pages, attribute;
};

// The final memory map as "/chosen" describes it.
struct memory_map {
    const uint8_t *start;
    uint32_t size, step;

    // The first descriptor that satisfies the test, or null.
    template <typename Test>
    const descriptor *find(Test test) const {
        for (uint32_t at = 0; step >= sizeof(descriptor) && at + step <= size; at += step) {
            const auto *d = reinterpret_cast<const descriptor *>(start + at);
            if (test(*d)) return d;
        }
        return nullptr;
    }
};

bool holds(uint64_t base, uint64_t pages, uint64_t address) { return address >= base && address - base < pages * 4096; }

// The type of the descriptor that holds an address, or 0xff.
uint32_t type_at(const memory_map &map, uint64_t address) {
    const descriptor *d = map.find([&](const descriptor &e) { return holds(e.physical_start, e.pages, address); });
    return d != nullptr ? d->type : 0xff;
}

// Whether every page from start to its length's last byte lies in memory of
// the type.
bool extent_of_type(const memory_map &map, uint32_t start, uint32_t length, uint32_t type) {
    for (uint64_t page = start & ~uint32_t{0xfff}; page < uint64_t{start} + length; page += 4096)
        if (type_at(map, page) != type) return false;
    return true;
}

// Once the runtime services have their virtual map, the system table's
// pointers are virtual: back to physical through the final map.
uintptr_t physical(uint32_t address, const memory_map &map) {
    const descriptor *d = map.find([&](const descriptor &e) {
        return (e.attribute >> 63) != 0 && holds(e.virtual_start, e.pages, address);
    });
    return d != nullptr ? static_cast<uintptr_t>(d->physical_start + (address - d->virtual_start)) : address;
}

// "name=yes" and the table's record, or "name=no" and null.
const uint8_t *present_table(const char *name, uint32_t address, const memory_map &map) {
    put_char(' ');
    put_text(name);
    put_text(address != 0 ? "=yes" : "=no");
    return address != 0 ? reinterpret_cast<const uint8_t *>(physical(address, map)) : nullptr;
}

// The random seed's length and whether its bytes are anything but zero.
void report_seed(const uint8_t *record) {
    const uint32_t size = le32(record);
    put_field("random_seed_size", size);
    uint8_t any = 0;
    for (uint32_t i = 0; i < size && i < 4096; ++i) any |= record[4 + i];
    put_text(any != 0 ? " random_seed_bytes=set" : " random_seed_bytes=zero");
}

// The measured-boot log's record: its format, size, and whether the log
// begins with the TCG 2 specification header (an EV_NO_ACTION event whose
// data is the "Spec ID Event03" signature).
void report_event_log(uint32_t address, const memory_map &map) {
    const uint8_t *record = present_table("event_log_table", address, map);
    if (record == nullptr) return;
    const uint32_t size = le32(record);
    put_field("event_log_size", size);
    put_field("event_log_format", record[8]);
    const uint8_t *log = record + 9;
    constexpr char signature[] = "Spec ID Event03";
    bool header = size >= 48 && le32(log + 4) == 3;
    for (uint32_t i = 0; header && i < sizeof signature; ++i) header = log[32 + i] == static_cast<uint8_t>(signature[i]);
    put_text(header ? " event_log_header=spec-id" : " event_log_header=other");
}

// The screen-information table's fields, read at their byte offsets.
void report_screen(uint32_t address, const memory_map &map) {
    const uint8_t *screen = present_table("screen_table", address, map);
    if (screen == nullptr) return;
    put_field("screen_type", screen[0x0f]);
    put_field("screen_width", le16(screen + 0x12));
    put_field("screen_height", le16(screen + 0x14));
    put_field("screen_depth", le16(screen + 0x16));
    put_field("screen_base", le32(screen + 0x18));
    put_field("screen_size", le32(screen + 0x1c));
    put_field("screen_line", le16(screen + 0x24));
    put_field("screen_red", le16(screen + 0x26));  // size, then position
    put_field("screen_blue", le16(screen + 0x2a));
    put_field("screen_caps", le32(screen + 0x36));
    put_field("screen_base_high", le32(screen + 0x3a));
}

uint32_t crc32(const uint8_t *p, uint32_t n);

// Reports, from "/chosen", the system table and the final memory map; the
// emulator tests check the fields.
void report_firmware_handover(uint32_t tree, uint32_t pc) {
    const uint64_t table = chosen_number(tree, "tovix,uefi-system-table");
    if (table == 0) return;
    const memory_map map{
        reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(chosen_number(tree, "tovix,uefi-mmap-start"))),
        static_cast<uint32_t>(chosen_number(tree, "tovix,uefi-mmap-size")),
        static_cast<uint32_t>(chosen_number(tree, "tovix,uefi-mmap-desc-size"))};
    const auto *st = reinterpret_cast<const uint32_t *>(static_cast<uintptr_t>(table));
    const bool signature = st[0] == 0x20494249 && st[1] == 0x54535953;  // "IBI SYST"
    put_text(signature ? " systab=valid" : " systab=bad");
    if (signature) {
        const uint32_t count = st[16];
        const auto *entries = reinterpret_cast<const uint32_t *>(physical(st[17], map));
        put_text(has_table(entries, count, GUID_CPU_STATE) ? " cpu_state_table=yes" : " cpu_state_table=no");
        put_text(has_table(entries, count, GUID_MEMRESERVE) ? " memreserve_table=yes" : " memreserve_table=no");
        if (const uint8_t *seed = present_table("random_seed_table", find_table(entries, count, GUID_RANDOM_SEED), map))
            report_seed(seed);
        report_event_log(find_table(entries, count, GUID_EVENT_LOG), map);
        report_screen(find_table(entries, count, GUID_SCREEN), map);
    }
    put_field("mmap_desc_size", map.step);
    put_field("mmap_desc_ver", static_cast<uint32_t>(chosen_number(tree, "tovix,uefi-mmap-desc-ver")));
    put_field("mmap_size", map.size);
    put_field("kernel_type", type_at(map, pc));
    // The kernel's whole extent, from its entry to its last byte, must be
    // the loader data the stub reserved for it.
    constexpr uint32_t loader_data = 2;
    const uint32_t length = filler_descriptor.offset + filler_descriptor.length;
    put_text(extent_of_type(map, pc, length, loader_data) ? " kernel_extent=loader-data" : " kernel_extent=other");
    put_field("tree_type", type_at(map, tree));
    // The initial RAM disk that "/chosen" bounds: where, in what memory, and
    // a CRC-32 of its bytes for the test to compare with the file.
    const uint64_t initrd_start = chosen_number(tree, "tovix,initrd-start");
    const uint64_t initrd_end = chosen_number(tree, "tovix,initrd-end");
    if (initrd_end > initrd_start) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(initrd_start));
        put_field("initrd_start", static_cast<uint32_t>(initrd_start));
        put_field("initrd_end", static_cast<uint32_t>(initrd_end));
        put_field("initrd_type", type_at(map, initrd_start));
        put_field("initrd_last_type", type_at(map, initrd_end - 1));
        put_field("initrd_crc", crc32(bytes, static_cast<uint32_t>(initrd_end - initrd_start)));
    }
    // The first runtime region's virtual address: 0x20000000 and up once the
    // runtime services have their virtual map.
    constexpr uint32_t runtime_code = 5, runtime_data = 6;
    if (const descriptor *d = map.find([](const descriptor &e) { return e.type == runtime_code || e.type == runtime_data; }))
    {
        put_field("runtime_physical", static_cast<uint32_t>(d->physical_start));
        put_field("runtime_virtual", static_cast<uint32_t>(d->virtual_start));
    }
}

// Boards without a tree, by processor part number: the Versatile board for
// the ARMv5 and ARMv6 parts that the emulator tests run there, RealView and
// Versatile Express for ARM11MPCore, ARM1176 and Cortex-A8/A9, virt for the
// other Cortex parts; semihosting for anything else (the XScale boards have
// no PL011).
struct uart_choice {
    uint32_t part;
    uintptr_t base;
};
constexpr uart_choice uarts_by_part[] = {
    {0x926, 0x101f1000}, {0x946, 0x101f1000}, {0xa26, 0x101f1000}, {0xb36, 0x101f1000},
    {0xb02, 0x10009000}, {0xb76, 0x10009000}, {0xc08, 0x10009000}, {0xc09, 0x10009000},
    {0xc07, 0x09000000}, {0xc0f, 0x09000000},
};

uintptr_t uart_from_processor(uint32_t midr) {
    const uint32_t part = (midr >> 4) & 0xfff;
    for (const uart_choice &u : uarts_by_part) {
        if (u.part == part) return u.base;
    }
    return 0;
}

// ---- The page directory the image left below the kernel --------------------

// What the kernel can see of the flat directory: its address, how many entries
// are not identity sections of domain 0 with full access, the attribute bits
// of the first cacheable window section, how many window sections carry them,
// how many entries outside the window are uncached, and the first two entries
// outside the window that are not (the running code's sections).
struct directory_summary {
    uint32_t address, malformed, window_attrs, window_count, uncached_outside, extra0, extra1;
};

constexpr uint32_t no_entry = 0xffffffff;
constexpr uint32_t section_attrs(uint32_t entry) { return entry & 0x1f; }
constexpr bool identity_section(uint32_t entry, uint32_t i) {
    return (entry >> 20) == i && (entry & 0x000fffe3) == 0x00000c02;
}

directory_summary read_directory(uint32_t kernel_address) {
    directory_summary d{};
    d.address = (kernel_address - 0x4000) & ~uint32_t{0x3fff};
    const uint32_t *entry = reinterpret_cast<const uint32_t *>(d.address);
    const uint64_t window_base = d.address & ~uint32_t{0x3ffff};
    const uint64_t first = (window_base + 0xfffff) >> 20;  // first megabyte at or above the base
    const uint64_t last = first + 255 < 0xfff ? first + 255 : 0xfff;
    d.window_attrs = first <= 0xfff ? section_attrs(entry[first]) : no_entry;
    d.extra0 = d.extra1 = no_entry;
    for (uint32_t i = 0; i < 4096; ++i) {
        const uint32_t e = entry[i];
        if (!identity_section(e, i)) ++d.malformed;
        if (i >= first && i <= last) {
            if (section_attrs(e) == d.window_attrs) ++d.window_count;
        } else if (section_attrs(e) == 0x12) {
            ++d.uncached_outside;
        } else if (d.extra0 == no_entry) {
            d.extra0 = e;
        } else if (d.extra1 == no_entry) {
            d.extra1 = e;
        }
    }
    return d;
}

// ---- The body --------------------------------------------------------------

uint32_t crc32(const uint8_t *p, uint32_t n) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int b = 0; b < 8; ++b) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
        table[i] = r;
    }
    uint32_t crc = ~0u;
    for (uint32_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

bool body_intact() {
    const filler_info &f = filler_descriptor;
    if (f.length == 0) return false;
    return crc32(reinterpret_cast<const uint8_t *>(_start) + f.offset, f.length) == f.crc32;
}

// ---- Semihosting -----------------------------------------------------------

[[noreturn]] void exit_emulator(uint32_t code) {
    // SYS_EXIT_EXTENDED: ADP_Stopped_ApplicationExit with an exit code.
    static uint32_t block[2];
    block[0] = 0x20026;
    block[1] = code;
    register uint32_t r0 asm("r0") = 0x20;
    register uint32_t *r1 asm("r1") = block;
    asm volatile("svc 0x123456" : : "r"(r0), "r"(r1) : "memory");
    for (;;) {}
}

}  // namespace

extern "C" [[noreturn]] void kernel_main() {
    const struct entry_state &s = entry_state;
    uart_base = uart_from_tree(s.r2);
    if (uart_base == 0) uart_base = uart_from_processor(s.midr);
    const bool intact = body_intact();

    // The command line the firmware path wrote, on a line of its own: it
    // holds spaces.
    uint32_t bootargs_length = 0;
    if (const char *bootargs = chosen_property(s.r2, "bootargs", &bootargs_length)) {
        put_text("tovix-test-kernel-bootargs: ");
        for (uint32_t i = 0; i < bootargs_length && bootargs[i] != '\0'; ++i) put_char(bootargs[i]);
        put_char('\n');
    }
    put_text("tovix-test-kernel:");
    put_field("pc", s.pc);
    put_field("r0", s.r0);
    put_field("r1", s.r1);
    put_field("r2", s.r2);
    put_field("cpsr", s.cpsr);
    put_field("sctlr", s.sctlr);
    put_field("midr", s.midr);
    const directory_summary d = read_directory(s.pc);
    put_field("pgd", d.address);
    put_field("pgd_bad", d.malformed);
    put_field("wattr", d.window_attrs);
    put_field("win", d.window_count);
    put_field("uncached", d.uncached_outside);
    put_field("xs0", d.extra0);
    put_field("xs1", d.extra1);
    if ((s.cpsr & 0x1f) == mode_hyp) {
        put_field("mpidr", s.mpidr);
        put_field("hcptr", s.hcptr);
        put_field("hstr", s.hstr);
        put_field("hsctlr", s.hsctlr);
        put_field("hvbar", s.hvbar);
        put_field("hcr", s.hcr);
        put_field("hdcr", s.hdcr);
        put_field("vpidr", s.vpidr);
        put_field("vmpidr", s.vmpidr);
    }
    if (s.has_timer) {
        put_field("timer_hi", s.timer_high);
        put_field("timer_lo", s.timer_low);
    }
    put_field("length", filler_descriptor.offset + filler_descriptor.length);
    report_firmware_handover(s.r2, s.pc);
    // A tree, as libfdt checks its header, with its size and a CRC-32 of
    // all its bytes for the test to compare with what the loader placed. A
    // header that claims more than any real tree holds lies, and its bytes
    // may run past RAM: it is reported damaged, unread.
    constexpr uint32_t largest_real_tree = 0x200000;
    if (s.r2 != 0 && (s.r2 & 3) == 0 && be32(reinterpret_cast<const uint8_t *>(s.r2)) == 0xd00dfeed) {
        const auto *fdt = reinterpret_cast<const uint8_t *>(s.r2);
        if (fdt_check_header(fdt) == 0 && fdt_totalsize(fdt) <= largest_real_tree) {
            put_text(" tree=valid");
            put_field("tree_size", fdt_totalsize(fdt));
            put_field("tree_crc", crc32(fdt, fdt_totalsize(fdt)));
        } else {
            put_text(" tree=damaged");
        }
    }
    uint32_t source_length = 0;
    if (const char *source = tree_property(s.r2, "", "tovix,test-source", &source_length)) {
        put_text(" tree_source=");
        put_text(source);
    }
    put_text(intact ? " body=ok\n" : " body=damaged\n");
    exit_emulator(intact ? 0 : 1);
}

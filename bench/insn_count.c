/* Guest instruction counter for qemu user-mode emulation (a TCG plugin).
 *
 *   qemu-arm -plugin insn_count.so,out=FILE[,blocks=BLOCKS] PROGRAM ARG...
 *
 * Counts every guest instruction that executes, exactly: each translated
 * instruction gets an inline add of 1 to its block's counter, so a block
 * left early (a fault, a signal) counts only what ran, and the count does
 * not depend on how qemu happens to cut the code into blocks. At exit it
 * writes to FILE:
 *
 *   total N
 *   image N PATH        instructions that ran from each mapped file
 *
 * and, with blocks=BLOCKS, to BLOCKS one line per translated block that ran,
 *
 *   N OFFSET PATH       the block's instructions that ran, the file offset
 *                       of its first instruction in the file PATH
 *
 * from which bench/symbols.py sums the counts by function.
 * The image of an instruction is the file mapped at its host address (in
 * user mode the guest's memory is the qemu process's, so /proc/self/maps
 * of qemu names the guest's executable and libraries). Built against the
 * plugin header of the installed qemu's own source package, which bench/run
 * fetches into build/ (Debian ships no plugin development files).
 */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qemu-plugin.h>

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

/* One translated block: where its code lies and how many of its
 * instructions ran. Never freed: a retranslated block gets a new record
 * and both counts stand. */
struct block {
    uintptr_t host_address;
    uint64_t executed;
    struct block *next;
};

static struct block *blocks;
static const char *out_path;
static const char *blocks_path;

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    if (n == 0) return;
    struct block *b = calloc(1, sizeof *b);
    if (b == NULL) abort();
    b->host_address = (uintptr_t)qemu_plugin_insn_haddr(qemu_plugin_tb_get_insn(tb, 0));
    b->next = blocks;
    blocks = b;
    for (size_t i = 0; i < n; ++i) {
        qemu_plugin_register_vcpu_insn_exec_inline(qemu_plugin_tb_get_insn(tb, i),
                                                   QEMU_PLUGIN_INLINE_ADD_U64, &b->executed, 1);
    }
}

struct image {
    uintptr_t start, end, offset;
    char path[512];
    uint64_t executed;
};

static void write_counts(qemu_plugin_id_t id, void *unused) {
    (void)id;
    (void)unused;
    /* The mapped files of the process, in address order. */
    static struct image images[4096];
    size_t count = 0;
    FILE *maps = fopen("/proc/self/maps", "r");
    char line[1024];
    while (maps != NULL && count < sizeof images / sizeof images[0] &&
           fgets(line, sizeof line, maps) != NULL) {
        unsigned long start, end, offset;
        char path[512] = "";
        if (sscanf(line, "%lx-%lx %*s %lx %*s %*s %511[^\n]", &start, &end, &offset, path) < 3)
            continue;
        struct image *m = &images[count++];
        m->start = start;
        m->end = end;
        m->offset = offset;
        snprintf(m->path, sizeof m->path, "%s", path[0] ? path : "[anonymous]");
        m->executed = 0;
    }
    if (maps != NULL) fclose(maps);

    FILE *block_out = NULL;
    if (blocks_path != NULL && (block_out = fopen(blocks_path, "w")) == NULL) {
        perror("insn_count: cannot write the blocks");
    }
    uint64_t total = 0, unmapped = 0;
    for (const struct block *b = blocks; b != NULL; b = b->next) {
        total += b->executed;
        size_t lo = 0, hi = count;
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (images[mid].end <= b->host_address) lo = mid + 1;
            else hi = mid;
        }
        if (lo < count && images[lo].start <= b->host_address) {
            images[lo].executed += b->executed;
            if (block_out != NULL && b->executed != 0) {
                fprintf(block_out, "%" PRIu64 " %#" PRIxPTR " %s\n", b->executed,
                        b->host_address - images[lo].start + images[lo].offset, images[lo].path);
            }
        } else {
            unmapped += b->executed;
        }
    }
    if (block_out != NULL) fclose(block_out);

    FILE *out = out_path != NULL ? fopen(out_path, "w") : stderr;
    if (out == NULL) {
        perror("insn_count: cannot write the counts");
        return;
    }
    fprintf(out, "total %" PRIu64 "\n", total);
    /* Sum the mappings of each file (a library has several). */
    for (size_t i = 0; i < count; ++i) {
        if (images[i].executed == 0) continue;
        uint64_t sum = images[i].executed;
        for (size_t j = i + 1; j < count; ++j) {
            if (strcmp(images[j].path, images[i].path) == 0) {
                sum += images[j].executed;
                images[j].executed = 0;
            }
        }
        fprintf(out, "image %" PRIu64 " %s\n", sum, images[i].path);
    }
    if (unmapped != 0) fprintf(out, "image %" PRIu64 " [gone]\n", unmapped);
    if (out != stderr) fclose(out);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info,
                                           int argc, char **argv) {
    (void)info;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "out=", 4) == 0) out_path = argv[i] + 4;
        else if (strncmp(argv[i], "blocks=", 7) == 0) blocks_path = argv[i] + 7;
        else {
            fprintf(stderr, "insn_count: unknown argument %s\n", argv[i]);
            return 1;
        }
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, write_counts, NULL);
    return 0;
}

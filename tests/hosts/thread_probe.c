/* Loads a voice and prints the count velto_get_num_threads tells, how many
 * threads its session added to the process, and how many were left after
 * unloading it:
 *
 *     thread_probe MODEL [NUM_THREADS]
 *
 * With NUM_THREADS the count is set by velto_set_num_threads; without it the
 * library takes it from VELTO_NUM_THREADS, as a host that changes no code. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

#include "velto.h"

static int process_threads(void) {
    DIR *tasks = opendir("/proc/self/task");
    int count = 0;
    struct dirent *entry;
    if (tasks == NULL) {
        return -1;
    }
    while ((entry = readdir(tasks)) != NULL) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(tasks);
    return count;
}

int main(int argc, char **argv) {
    int before, loaded, voice, told;
    int16_t *samples = NULL;
    int count = 0;
    if (argc < 2) {
        fprintf(stderr, "usage: thread_probe MODEL [NUM_THREADS]\n");
        return 2;
    }
    velto_set_log_level(VELTO_LOG_ERRORS);
    if (argc > 2 && velto_set_num_threads(atoi(argv[2])) != 0) {
        fprintf(stderr, "velto_set_num_threads refused %s\n", argv[2]);
        return 1;
    }
    if (velto_init(NULL) != 0) {
        return 1;
    }
    told = velto_get_num_threads();
    before = process_threads();
    voice = velto_load_voice(argv[1], NULL);
    if (voice < 0) {
        return 1;
    }
    if (velto_speak_to_buffer(voice, "Hello.", &samples, &count) != 0) {
        return 1;
    }
    velto_free_audio(samples);
    loaded = process_threads();
    velto_unload_voice(voice);
    printf("told=%d added=%d left=%d\n", told, loaded - before, process_threads() - before);
    velto_shutdown();
    return 0;
}

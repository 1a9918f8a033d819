/* A program built against an installed velto, outside this build. */
#include <stdio.h>
#include <string.h>
#include <velto.h>

int main(void) {
    if (velto_init(NULL) != 0) {
        fprintf(stderr, "%s\n", velto_get_error());
        return 1;
    }
    velto_shutdown();
    return strcmp(velto_version(), "1.0.0") == 0 ? 0 : 1;
}

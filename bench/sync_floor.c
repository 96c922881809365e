/* The floor of a sync that finds nothing changed: the card file read to its end and
   thrown away, then `stat` of every file of the directory, which is what such a sync
   cannot do without (each side looked at once). Used by bench/run.sh only; not part of
   the program.

   usage: sync_floor CARD_FILE DIRECTORY */

#define _POSIX_C_SOURCE 200809L

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv) {
    static char buffer[1 << 16];
    if (argc != 3) {
        fprintf(stderr, "usage: %s CARD_FILE DIRECTORY\n", argv[0]);
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    }
    if (got < 0) {
        perror(argv[1]);
        return 1;
    }
    close(fd);

    DIR *directory = opendir(argv[2]);
    if (directory == NULL) {
        perror(argv[2]);
        return 1;
    }
    unsigned long files = 0;
    struct dirent *entry;
    while ((entry = readdir(directory)) != NULL) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        struct stat info;
        if (fstatat(dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            perror(entry->d_name);
            return 1;
        }
        files++;
    }
    closedir(directory);
    return files == 0; /* an empty directory measures nothing: a slip of the benchmark */
}

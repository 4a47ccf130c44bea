/* A helper program the application starts from its tools folder. */
#include <stdio.h>

int main(void)
{
    puts("helper.exe ran");
    return 5;
}

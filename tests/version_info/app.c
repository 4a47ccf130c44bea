/* A program that only carries version information: what tavril-pack's
   defaults read. It is packed, never run. */
int main(void)
{
    return 0;
}

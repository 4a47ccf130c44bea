/* A plugin: the program finds it in its plugins folder at run time and
   loads it with LoadLibrary; nothing links against it. */
__declspec(dllexport) const char* shout_text(void)
{
    return "Shout from the plugin";
}

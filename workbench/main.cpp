// Entry point of the workbench program.
int main()
{
    return 0;
}

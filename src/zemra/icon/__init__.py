"""The studio window icon (mindset.png)."""

INSERT INTO "Root" (ID, [Title]) VALUES (:ID, 'It''s', 1.5e10, -.25, 0x1F);
UPDATE Root SET Title = :Name WHERE ID = 3;